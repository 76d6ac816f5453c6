#include "core/json_reader.hpp"

#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "core/record_reader.hpp"

namespace ostrel {

namespace {

const FieldShape* field_named(const RecordShape& shape, std::string_view key) {
  for (const auto& field : shape.fields) {
    if (field.key == key)
      return &field;
  }
  return nullptr;
}

// What an open container is to the duplicate check: a record in map or array form, a list of
// records, or anything else.
struct RecordFrame {
  enum class Kind { record_object, record_array, record_list, other } kind = Kind::other;
  const RecordShape* shape = nullptr;  // the record (record_*) or the element shape (list)
  std::set<std::string, std::less<>> seen;
  std::string current_key;
  std::size_t index = 0;
};

// Builds the value with an explicit stack of open containers; stops at the first error.
class ValueBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  ValueBuilder(const RecordShape* record, std::size_t max_values)
      : record_(record), values_left_(max_values) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool value) { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return scalar(Json(value)); }
  bool string(string_t& value) { return scalar(Json(std::move(value))); }
  bool binary(binary_t& /*value*/) { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t /*size*/) { return open(Json::object(), false); }
  bool start_array(std::size_t /*size*/) { return open(Json::array(), true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& key) {
    if (record_ && untracked_ == 0) {
      RecordFrame& frame = frames_.back();
      if (frame.kind == RecordFrame::Kind::record_object) {
        frame.current_key = key;
        if (field_named(*frame.shape, key) && !frame.seen.insert(key).second)
          return fail_with("duplicate field `" + key + "`");
      }
    }
    member_ = &(*open_.back())[key];
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) {
    return fail_with(error.what());
  }

  Expected<Json, std::string> result() && {
    if (error_)
      return fail(std::move(*error_));
    return std::move(root_);
  }

  bool too_many_values() const { return too_many_values_; }

 private:
  bool fail_with(std::string text) {
    if (!error_)
      error_ = std::move(text);
    return false;
  }

  // Puts a finished or newly opened value in its place and returns where it lies.
  Json* place(Json&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json* parent = open_.back();
    if (parent->is_array()) {
      auto& elements = parent->get_ref<Json::array_t&>();
      elements.push_back(std::move(value));
      return &elements.back();
    }
    *member_ = std::move(value);
    return member_;
  }

  // One more value; false past the bound.
  bool count_value() {
    if (values_left_ == 0) {
      too_many_values_ = true;
      return fail_with("too many values");
    }
    --values_left_;
    return true;
  }

  bool scalar(Json&& value) {
    if (!count_value())
      return false;
    place(std::move(value));
    element_done();
    return true;
  }

  bool open(Json&& container, bool is_array) {
    if (open_.size() >= kMaxJsonDepth)
      return fail_with("nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    if (!count_value())
      return false;
    if (record_)
      track(is_array);
    open_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    open_.pop_back();
    if (untracked_ > 0)
      --untracked_;
    else if (record_)
      frames_.pop_back();
    element_done();
    return true;
  }

  // Containers inside one that is no record are only counted: nothing in them is checked.
  void track(bool is_array) {
    if (untracked_ > 0) {
      ++untracked_;
      return;
    }
    RecordFrame frame = child_frame(is_array);
    if (frame.kind == RecordFrame::Kind::other)
      ++untracked_;
    else
      frames_.push_back(std::move(frame));
  }

  // The role of a container that starts inside the innermost open one.
  RecordFrame child_frame(bool is_array) const {
    auto record = [is_array](const RecordShape* shape) {
      RecordFrame frame;
      frame.kind = is_array ? RecordFrame::Kind::record_array : RecordFrame::Kind::record_object;
      frame.shape = shape;
      return frame;
    };
    if (frames_.empty())
      return record(record_);
    const RecordFrame& parent = frames_.back();
    const FieldShape* field = nullptr;
    if (parent.kind == RecordFrame::Kind::record_object) {
      field = field_named(*parent.shape, parent.current_key);
    } else if (parent.kind == RecordFrame::Kind::record_array &&
               parent.index < parent.shape->fields.size()) {
      field = &parent.shape->fields[parent.index];
    } else if (parent.kind == RecordFrame::Kind::record_list) {
      return record(parent.shape);
    }
    RecordFrame frame;
    if (field && field->list_of && is_array) {
      frame.kind = RecordFrame::Kind::record_list;
      frame.shape = field->list_of;
    }
    return frame;
  }

  void element_done() {
    if (record_ && untracked_ == 0 && !frames_.empty() &&
        frames_.back().kind == RecordFrame::Kind::record_array)
      ++frames_.back().index;
  }

  const RecordShape* record_;
  Json root_;
  std::vector<Json*> open_;
  Json* member_ = nullptr;
  std::vector<RecordFrame> frames_;
  std::size_t untracked_ = 0;
  std::size_t values_left_;
  bool too_many_values_ = false;
  std::optional<std::string> error_;
};

Expected<Json, JsonRefusal> read_counted(std::string_view text, std::size_t max_values,
                                         const RecordShape* record) {
  ValueBuilder builder(record, max_values);
  try {
    // The parser keeps its own container stack; it calls back once per token.
    Json::sax_parse(text, &builder);
  } catch (const Json::exception& e) {
    return Unexpected(JsonRefusal{false, e.what()});
  } catch (const std::bad_alloc&) {
    return Unexpected(JsonRefusal{false, "out of memory"});
  }
  const bool too_many = builder.too_many_values();
  auto read = std::move(builder).result();
  if (!read)
    return Unexpected(JsonRefusal{too_many, std::move(read).error()});
  return std::move(*read);
}

}  // namespace

Expected<Json, std::string> read_json_text(std::string_view text, const RecordShape* record) {
  auto read = read_counted(text, std::numeric_limits<std::size_t>::max(), record);
  if (!read)
    return fail(std::move(read.error().text));
  return std::move(*read);
}

Expected<Json, JsonRefusal> read_json_text_counted(std::string_view text, std::size_t max_values,
                                                   const RecordShape* record) {
  auto read = read_counted(text, max_values, record);
  if (!read && read.error().too_many_values)
    read.error().text = "more than " + std::to_string(max_values) + " values";
  return read;
}

}  // namespace ostrel
