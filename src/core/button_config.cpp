/*
 * Builds ButtonConfig and ActionStep records from JSON by means of tables that pair a field's
 * shape with the function that stores it. read_record gives the shape to walk_record, which calls
 * back with a field index and a value, and the table row at that index does the storing. A
 * button's steps nest: their reader runs read_record again for each element. The overloads that
 * take text parse it first and then follow the same path.
 */
#include "core/button_config.hpp"

#include <array>

#include "core/record_reader.hpp"

namespace ostrel {

namespace {

using ::ostrel::read_field;
// Declared here because the button table needs it for steps, while its body needs the step table.
// The using line above keeps the other overloads visible, which this declaration would otherwise
// hide inside this namespace.
std::optional<FieldError> read_field(const Json& value,
                                     std::optional<std::vector<ActionStep>>& out);

// A table row: shape describes the field to walk_record, and read stores the value in the record,
// returning an error or nothing on success.
template <class Record>
struct Field {
  FieldShape shape;
  std::optional<FieldError> (*read)(const Json&, Record&);
};

// The member pointer is a template argument, so each field gets its own plain function that fits
// Field::read. The member's type picks the read_field overload.
template <auto Member, class Record>
std::optional<FieldError> read_member(const Json& value, Record& record) {
  return read_field(value, record.*Member);
}

// A text that is only shown: kept when it is one, anything else reads as absent.
template <auto Member>
std::optional<FieldError> read_shown_text(const Json& value, ButtonConfig& button) {
  if (value.is_string())
    button.*Member = value.get<std::string>();
  else
    (button.*Member).reset();
  // No error in either case, so a label of 5 costs the button its label but doesn't get the button
  // refused.
  return std::nullopt;
}

// #name makes the JSON key from the member's name, so renaming a member also changes the key that
// is read.
#define OSTREL_FIELD(Record, name, required, list)                         \
  Field<Record> {                                                          \
    FieldShape{#name, required, list}, &read_member<&Record::name, Record> \
  }

// Declared ahead because the steps row below takes its address. The address may be stored before
// the shape itself is initialised.
extern const RecordShape kActionStepShape;

// The size must equal the number of rows: a spare row would have a null read. It is repeated at
// kStepFieldShapes, so adding a field changes both.
const std::array<Field<ActionStep>, 9> kStepFields = {
    OSTREL_FIELD(ActionStep, actionType, true, nullptr),
    OSTREL_FIELD(ActionStep, shortcutValue, false, nullptr),
    OSTREL_FIELD(ActionStep, mediaAction, false, nullptr),
    OSTREL_FIELD(ActionStep, appPath, false, nullptr),
    OSTREL_FIELD(ActionStep, commandValue, false, nullptr),
    OSTREL_FIELD(ActionStep, linkUrl, false, nullptr),
    OSTREL_FIELD(ActionStep, boardId, false, nullptr),
    OSTREL_FIELD(ActionStep, textValue, false, nullptr),
    OSTREL_FIELD(ActionStep, delayMs, false, nullptr),
};

const std::array<Field<ButtonConfig>, 17> kButtonFields = {
    OSTREL_FIELD(ButtonConfig, id, true, nullptr),
    Field<ButtonConfig>{FieldShape{"label", false, nullptr},
                        &read_shown_text<&ButtonConfig::label>},
    OSTREL_FIELD(ButtonConfig, emoji, false, nullptr),
    OSTREL_FIELD(ButtonConfig, icon, false, nullptr),
    Field<ButtonConfig>{FieldShape{"backgroundColor", false, nullptr},
                        &read_shown_text<&ButtonConfig::backgroundColor>},
    OSTREL_FIELD(ButtonConfig, actionType, true, nullptr),
    OSTREL_FIELD(ButtonConfig, shortcutValue, false, nullptr),
    OSTREL_FIELD(ButtonConfig, mediaAction, false, nullptr),
    OSTREL_FIELD(ButtonConfig, appPath, false, nullptr),
    OSTREL_FIELD(ButtonConfig, commandValue, false, nullptr),
    OSTREL_FIELD(ButtonConfig, linkUrl, false, nullptr),
    OSTREL_FIELD(ButtonConfig, buttonKind, false, nullptr),
    OSTREL_FIELD(ButtonConfig, monitorConfig, false, nullptr),
    OSTREL_FIELD(ButtonConfig, iconSizing, false, nullptr),
    OSTREL_FIELD(ButtonConfig, boardId, false, nullptr),
    OSTREL_FIELD(ButtonConfig, textValue, false, nullptr),
    OSTREL_FIELD(ButtonConfig, steps, false, &kActionStepShape),
};

#undef OSTREL_FIELD

// Copies the shapes in table order, so index i means the same field in both arrays. read_record
// depends on that.
template <class Record, std::size_t N>
std::array<FieldShape, N> shapes_of(const std::array<Field<Record>, N>& fields) {
  std::array<FieldShape, N> shapes{};
  for (std::size_t i = 0; i < N; ++i)
    shapes[i] = fields[i].shape;
  return shapes;
}

// Has to stay below the tables: objects in one file are initialised in the order they are defined,
// and shapes_of reads the rows.
const std::array<FieldShape, 9> kStepFieldShapes = shapes_of(kStepFields);
const std::array<FieldShape, 17> kButtonFieldShapes = shapes_of(kButtonFields);
const RecordShape kActionStepShape{"struct ActionStep", kStepFieldShapes};
const RecordShape kButtonConfigShape{"struct ButtonConfig", kButtonFieldShapes};

template <class Record, std::size_t N>
Expected<Record, std::string> read_record(const Json& value, const RecordShape& shape,
                                          const std::array<Field<Record>, N>& fields) {
  // Fields that the walk does not report keep their default values. After an error the partly
  // filled record is dropped.
  Record record{};
  // The index counts within shape but is used on fields, so callers must pass the two that belong
  // together.
  auto error = walk_record(value, shape, [&](std::size_t index, const Json& member) {
    return fields[index].read(member, record);
  });
  if (error)
    return fail(std::move(*error));
  return record;
}

std::optional<FieldError> read_field(const Json& value,
                                     std::optional<std::vector<ActionStep>>& out) {
  // null clears the list, while an empty array gives a list that is present but empty.
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_array())
    return invalid_type(value, "a sequence");
  // Collected in a local first, so out is unchanged when an element fails. The first bad step ends
  // the reading and its error becomes that of the whole list.
  std::vector<ActionStep> steps;
  steps.reserve(value.size());
  for (const auto& element : value) {
    auto step = read_record(element, kActionStepShape, kStepFields);
    if (!step)
      return std::move(step).error();
    steps.push_back(std::move(*step));
  }
  out = std::move(steps);
  return std::nullopt;
}

}  // namespace

Expected<ButtonConfig, std::string> button_config_from_json(const Json& value) {
  return read_record(value, kButtonConfigShape, kButtonFields);
}

Expected<ButtonConfig, std::string> button_config_from_json(std::string_view text) {
  // The shape goes into the parsing as well, and a parse error is returned as it is, before any
  // field is read.
  auto value = parse_record_text(text, kButtonConfigShape);
  if (!value)
    return fail(std::move(value).error());
  return button_config_from_json(*value);
}

Expected<ActionStep, std::string> action_step_from_json(const Json& value) {
  return read_record(value, kActionStepShape, kStepFields);
}

Expected<ActionStep, std::string> action_step_from_json(std::string_view text) {
  auto value = parse_record_text(text, kActionStepShape);
  if (!value)
    return fail(std::move(value).error());
  return action_step_from_json(*value);
}

}  // namespace ostrel
