// Reading JSON from outside: depth, width, duplicates; and the written number form.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json.hpp"
#include "core/json_reader.hpp"
#include "core/record_reader.hpp"

namespace ostrel {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonReader, NestingAboveTheLimitDoesNotRead) {
  struct Case {
    std::size_t depth;
    bool reads;
  };
  for (const Case& c : {Case{1, true}, Case{kMaxJsonDepth, true}, Case{kMaxJsonDepth + 1, false},
                        Case{200, false}, Case{100'000, false}}) {
    EXPECT_EQ(parse_json(nested_arrays(c.depth)).has_value(), c.reads) << c.depth;
  }
  // Objects count as levels too, and a deep value inside a record is refused the same way.
  std::string objects;
  for (std::size_t i = 0; i < 80'000; ++i)
    objects += "{\"a\":";
  objects += "1" + std::string(80'000, '}');
  EXPECT_FALSE(parse_json(objects).has_value());
  const std::string frame = R"({"type":"press","payload":)" + nested_arrays(100'000) + "}";
  const std::array<FieldShape, 2> fields{FieldShape{"type", true}, FieldShape{"payload"}};
  EXPECT_FALSE(parse_record_text(frame, RecordShape{"struct WSMessage", fields}).has_value());
}

TEST(JsonReader, ReadsWhatTheLibraryReads) {
  const std::string text =
      R"({"a":[1,-2,3.5,1e300,18446744073709551615,true,null,"x\u00e9"],"b":{"c":{}},"d":[]})";
  auto read = parse_json(text);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(*read, Json::parse(text));
  for (const char* bad : {"", "[1,]", "{\"a\":1} x", "[1e999]", "\"\xff\"", "{\"a\"}"})
    EXPECT_FALSE(parse_json(bad).has_value()) << bad;
  // Outside records a repeated key keeps its last value, as before.
  EXPECT_EQ((*parse_json(R"({"k":1,"k":2})"))["k"], 2);
}

TEST(JsonReader, RecordsRejectARepeatedKnownKeyAtAnyDepth) {
  static const std::array<FieldShape, 1> step_fields{FieldShape{"delay"}};
  static const RecordShape step{"struct Step", step_fields};
  static const std::array<FieldShape, 2> fields{FieldShape{"id", true},
                                                FieldShape{"steps", false, &step}};
  const RecordShape shape{"struct Button", fields};
  struct Case {
    const char* text;
    const char* error;  // empty when it reads
  };
  for (const Case& c : {
           Case{R"({"id":"a","id":"b"})", "duplicate field `id`"},
           Case{R"({"id":"a","x":1,"x":2})", ""},
           Case{R"({"id":"a","steps":[{"delay":1,"delay":2}]})", "duplicate field `delay`"},
           Case{R"(["a",[{"delay":1,"delay":2}]])", "duplicate field `delay`"},
           Case{R"({"id":"a","other":{"id":1,"id":2}})", ""},
       }) {
    auto read = parse_record_text(c.text, shape);
    EXPECT_EQ(read.has_value() ? std::string() : read.error(), c.error) << c.text;
  }
}

TEST(JsonNumberForm, ShortestDigitsWithAFractionOrAnExponent) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : {
           Case{3.0, "3.0"},
           Case{-0.0, "-0.0"},
           Case{0.1, "0.1"},
           Case{-2.5, "-2.5"},
           Case{100.0, "100.0"},
           Case{1e15, "1000000000000000.0"},
           Case{1e16, "1e16"},
           Case{1.5e17, "1.5e17"},
           Case{1e300, "1e300"},
           Case{0.0001, "0.0001"},
           Case{1e-5, "0.00001"},
           Case{1e-7, "1e-7"},
           Case{-1.25e-10, "-1.25e-10"},
           Case{double(0.4f), "0.4000000059604645"},
           Case{std::numeric_limits<double>::max(), "1.7976931348623157e308"},
           Case{std::numeric_limits<double>::denorm_min(), "5e-324"},
           Case{std::nan(""), "null"},
       }) {
    const std::string text = float_json_text(c.value);
    EXPECT_EQ(text, c.text);
    if (std::isfinite(c.value))
      EXPECT_EQ(std::strtod(text.c_str(), nullptr), c.value) << text;
  }
  // Every writer uses it; integers stay integers.
  EXPECT_EQ(to_compact_json(Json::parse(R"({"a":[1e-7,2.0,7]})")), R"({"a":[1e-7,2.0,7]})");
}

TEST(JsonWriter, TextsAreEscapedAsTheLibraryEscapesThem) {
  for (const std::string& text :
       {std::string("plain"), std::string(""), std::string("q\"\\/"), std::string("ends \"\n"),
        std::string("\b\f\n\r\t\x01\x1f\x7f"), std::string("\0x", 2),
        std::string("Khóa máy 🎛"), std::string("bad \xff\xc3( end")}) {
    const Json value = Json::object({{text, text}});
    EXPECT_EQ(to_compact_json(value), value.dump(-1, ' ', false, Json::error_handler_t::replace))
        << text;
  }
}

}  // namespace
}  // namespace ostrel
