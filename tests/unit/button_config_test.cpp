/*
 * Checks how button and action step settings are read from JSON, given either as text or as an
 * already parsed value. Both readers return the filled struct or an error message, and the tests
 * compare that message word for word, so rewording an error breaks them. A struct may be written
 * as an object with named fields or as an array with fields by position. Text and parsed input
 * have to give the same result, except for duplicate keys, which parsing removes before the reader
 * could notice them.
 */
#include <gtest/gtest.h>

#include "core/button_config.hpp"

namespace ostrel {
namespace {

// Gives the four plain fields and no optional one. The reader itself insists on just two of them,
// "id" and "actionType", as the first case of the table below shows.
constexpr const char* kMinimal =
    R"({"id":"b","label":"L","backgroundColor":"#000000","actionType":"page"})";

TEST(ButtonConfigReader, ReadsTheMinimalButtonWithEveryOptionalFieldAbsent) {
  // The explicit string_view selects the overload that parses text; the other one takes a parsed
  // Json.
  auto button = button_config_from_json(std::string_view(kMinimal));
  ASSERT_TRUE(button.has_value()) << button.error();
  EXPECT_EQ(button->id, "b");
  EXPECT_EQ(button->label, "L");
  EXPECT_EQ(button->backgroundColor, "#000000");
  EXPECT_EQ(button->actionType, "page");
  // Each optional converts to true when it holds a value, even an empty one, so a single field
  // that was set makes the whole expression true and fails the check.
  EXPECT_FALSE(button->emoji || button->icon || button->shortcutValue || button->mediaAction ||
               button->appPath || button->commandValue || button->linkUrl || button->buttonKind ||
               button->monitorConfig || button->iconSizing || button->boardId ||
               button->textValue || button->steps);
}

TEST(ButtonConfigReader, AcceptsAndRejectsByTheFieldRules) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  // "id" and "actionType" must be present and be strings, while "label" and "backgroundColor" may
  // be missing or of another type. Null counts as absent for the optional fields, but a wrong type
  // there is an error. A delay has to be a whole number from 0 up: -5, 2.5 and "100" are each
  // refused with their own message. Unknown keys are skipped whatever they hold, even when
  // repeated; repeating a known key is an error. The array form needs its exact length, 17 for a
  // button and 9 for a step, so 16 and 18 fail.
  const Case cases[] = {
      {R"({"id":"b","actionType":"page"})", ""},
      {R"({"id":"b","label":5,"backgroundColor":["#0"],"actionType":"page"})", ""},
      {R"(["b",null,null,null,7,"page",null,null,null,null,null,null,null,null,null,null,null])",
       ""},
      {R"({"label":"L","actionType":"page"})", "missing field `id`"},
      {R"({"id":"b","label":"L","backgroundColor":"#0"})", "missing field `actionType`"},
      {R"({"id":5,"label":"L","backgroundColor":"#0","actionType":"page"})",
       "invalid type: integer `5`, expected a string"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","emoji":null,
           "steps":null,"monitorConfig":null})",
       ""},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","emoji":3})",
       "invalid type: integer `3`, expected a string"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","steps":[]})", ""},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page",
           "steps":[{"actionType":"text","delayMs":-5}]})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page",
           "steps":[{"actionType":"text","delayMs":2.5}]})",
       "invalid type: floating point `2.5`, expected u64"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page",
           "steps":[{"actionType":"text","delayMs":"100"}]})",
       "invalid type: string \"100\", expected u64"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page",
           "steps":[{"delayMs":1}]})",
       "missing field `actionType`"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","steps":{}})",
       "invalid type: map, expected a sequence"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","x":1,"y":[2],
           "holdAction":{"actionType":5},"relayConfig":null})",
       ""},
      {R"({"id":"b","id":"c","label":"L","backgroundColor":"#0","actionType":"page"})",
       "duplicate field `id`"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","x":1,"x":2})", ""},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page",
           "steps":[{"actionType":"a","linkUrl":"u","linkUrl":"v"}]})",
       "duplicate field `linkUrl`"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page",
           "monitorConfig":{"k":1,"k":2}})",
       ""},
      {R"("button")", "invalid type: string \"button\", expected struct ButtonConfig"},
      {R"(["b","L",null,null,"#0","page",null,null,null,null,null,null,null,null,null,null,
           [["text",null,null,null,null,null,null,"hi",10]]])",
       ""},
      {R"(["b","L",null,null,"#0","page",null,null,null,null,null,null,null,null,null,null])",
       "invalid length 16, expected struct ButtonConfig with 17 elements"},
      {R"(["b","L",null,null,"#0","page",null,null,null,null,null,null,null,null,null,null,null,1])",
       "invalid length 18, expected struct ButtonConfig with 17 elements"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","steps":[["t"]]})",
       "invalid length 1, expected struct ActionStep with 9 elements"},
      {R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"page","steps":[7]})",
       "invalid type: integer `7`, expected struct ActionStep"},
  };
  for (const auto& c : cases) {
    auto button = button_config_from_json(std::string_view(c.json));
    if (std::string(c.error).empty()) {
      // The streamed error() is evaluated only when the check fails, so it is not called on a
      // button that was read successfully.
      EXPECT_TRUE(button.has_value()) << c.json << "\n" << button.error();
    } else {
      // This has to be an ASSERT: the next line reads error(), which exists only if the button was
      // refused. A wrongly accepted case therefore ends the whole loop.
      ASSERT_FALSE(button.has_value()) << c.json;
      EXPECT_EQ(button.error(), c.error) << c.json;
    }
  }
}

TEST(ButtonConfigReader, TextAndValueReadersAgreeAndKeepMonitorConfigWhole) {
  // The delay is 2^64 - 1, the largest value a u64 holds, so a reader that went through a signed
  // integer or a double would change it. The unknown "zz" shows that steps skip unknown keys as
  // well.
  const std::string text = R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"shortcut",
      "shortcutValue":"Ctrl+C","monitorConfig":{"metric":"cpu","nested":{"x":[1,2]}},
      "steps":[{"actionType":"text","textValue":"hi","delayMs":18446744073709551615,"zz":1}]})";
  auto from_text = button_config_from_json(std::string_view(text));
  auto from_value = button_config_from_json(Json::parse(text));
  ASSERT_TRUE(from_text.has_value()) << from_text.error();
  ASSERT_TRUE(from_value.has_value()) << from_value.error();
  // Both results go through the same checks, so a difference between the two readers fails for one
  // of them.
  for (const auto* button : {&*from_text, &*from_value}) {
    EXPECT_EQ(button->shortcutValue, "Ctrl+C");
    // The monitor settings are kept as raw JSON, nested parts included, and are not checked
    // against any fields of their own.
    EXPECT_EQ(*button->monitorConfig, Json::parse(R"({"metric":"cpu","nested":{"x":[1,2]}})"));
    ASSERT_EQ(button->steps->size(), 1u);
    EXPECT_EQ((*button->steps)[0].textValue, "hi");
    EXPECT_EQ((*button->steps)[0].delayMs, 18446744073709551615ull);
  }
  // A duplicate can only be seen in text; a parsed value has already lost it.
  EXPECT_FALSE(
      button_config_from_json(
          std::string_view(
              R"({"id":"b","label":"L","backgroundColor":"#0","actionType":"a","label":"M"})"))
          .has_value());
}

TEST(ActionStepReader, ReadsBothForms) {
  auto map = action_step_from_json(std::string_view(R"({"actionType":"board","boardId":"b2"})"));
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->boardId, "b2");
  // In the array form position alone decides the field: the link is the sixth of the nine
  // elements, and nulls hold the places of the fields left out.
  auto array = action_step_from_json(
      Json::parse(R"(["link",null,null,null,null,"https://x",null,null,null])"));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->linkUrl, "https://x");
  // The trailing null is needed to reach nine elements, yet it leaves the delay absent rather than
  // zero.
  EXPECT_FALSE(array->delayMs);
}

}  // namespace
}  // namespace ostrel
