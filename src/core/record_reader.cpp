#include "core/record_reader.hpp"

#include <limits>
#include <set>

namespace ostrel {

namespace {

// Thrown inside the parser callback only, to stop the parse; caught below.
struct DuplicateField {
  std::string key;
};

// What a container being parsed is, for the duplicate check.
struct Frame {
  enum class Kind { record_object, record_array, record_list, other } kind;
  const RecordShape* shape = nullptr;  // the record (record_*) or list element shape
  std::set<std::string> seen;          // record_object: known keys met so far
  std::string current_key;             // record_object: key of the member being parsed
  std::size_t index = 0;               // record_array: element being parsed
};

const FieldShape* field_named(const RecordShape& shape, std::string_view key) {
  for (const auto& field : shape.fields) {
    if (field.key == key)
      return &field;
  }
  return nullptr;
}

// The role of a container that starts inside `parent`.
Frame child_frame(const std::vector<Frame>& stack, const RecordShape& top, bool is_array) {
  auto record = [&](const RecordShape* shape) {
    return Frame{
        is_array ? Frame::Kind::record_array : Frame::Kind::record_object, shape, {}, {}, 0};
  };
  if (stack.empty())
    return record(&top);
  const Frame& parent = stack.back();
  const FieldShape* field = nullptr;
  if (parent.kind == Frame::Kind::record_object) {
    field = field_named(*parent.shape, parent.current_key);
  } else if (parent.kind == Frame::Kind::record_array &&
             parent.index < parent.shape->fields.size()) {
    field = &parent.shape->fields[parent.index];
  } else if (parent.kind == Frame::Kind::record_list) {
    return record(parent.shape);
  }
  if (field && field->list_of && is_array) {
    return Frame{Frame::Kind::record_list, field->list_of, {}, {}, 0};
  }
  return Frame{Frame::Kind::other, nullptr, {}, {}, 0};
}

void element_done(std::vector<Frame>& stack) {
  if (!stack.empty() && stack.back().kind == Frame::Kind::record_array)
    ++stack.back().index;
}

}  // namespace

Expected<Json, std::string> parse_record_text(std::string_view text, const RecordShape& shape) {
  std::vector<Frame> stack;
  using Event = Json::parse_event_t;
  auto callback = [&](int /*depth*/, Event event, Json& parsed) {
    switch (event) {
      case Event::object_start:
        stack.push_back(child_frame(stack, shape, false));
        break;
      case Event::array_start:
        stack.push_back(child_frame(stack, shape, true));
        break;
      case Event::key: {
        Frame& frame = stack.back();
        if (frame.kind == Frame::Kind::record_object) {
          const auto& key = parsed.get_ref<const std::string&>();
          frame.current_key = key;
          if (field_named(*frame.shape, key) && !frame.seen.insert(key).second) {
            throw DuplicateField{key};
          }
        }
        break;
      }
      case Event::object_end:
      case Event::array_end:
        stack.pop_back();
        element_done(stack);
        break;
      case Event::value:
        element_done(stack);
        break;
    }
    return true;
  };
  try {
    return Json::parse(text, callback);
  } catch (const DuplicateField& duplicate) {
    return fail("duplicate field `" + duplicate.key + "`");
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
}

std::optional<FieldError> read_field(const Json& value, std::string& out) {
  if (!value.is_string())
    return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<FieldError> read_field(const Json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_string())
    return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

std::optional<FieldError> read_field(const Json& value, std::optional<Json>& out) {
  if (value.is_null()) {
    out.reset();
  } else {
    out = value;
  }
  return std::nullopt;
}

std::optional<FieldError> read_field(const Json& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (value.is_number_unsigned()) {
    out = value.get<std::uint64_t>();
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    if (value.get<std::int64_t>() >= 0) {
      out = static_cast<std::uint64_t>(value.get<std::int64_t>());
      return std::nullopt;
    }
    return "invalid value: " + describe_json_value(value) + ", expected u64";
  }
  return invalid_type(value, "u64");
}

std::optional<FieldError> read_field(const Json& value, std::uint16_t& out) {
  if (value.is_number_integer() || value.is_number_unsigned()) {
    const bool negative = value.is_number_integer() && value.get<std::int64_t>() < 0;
    if (!negative && value.get<std::uint64_t>() <= std::numeric_limits<std::uint16_t>::max()) {
      out = static_cast<std::uint16_t>(value.get<std::uint64_t>());
      return std::nullopt;
    }
    return "invalid value: " + describe_json_value(value) + ", expected u16";
  }
  return invalid_type(value, "u16");
}

std::optional<FieldError> read_field(const Json& value, bool& out) {
  if (!value.is_boolean())
    return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

}  // namespace ostrel
