#pragma once
// A small result type: a value or an error. Errors are plain values (most often an error
// text); nothing is thrown across subsystem boundaries.

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace ostrel {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
Unexpected(E) -> Unexpected<E>;

// Unexpected<std::string> from a string literal or a view.
inline Unexpected<std::string> fail(std::string text) {
  return Unexpected<std::string>(std::move(text));
}

template <class T, class E = std::string>
class Expected {
 public:
  Expected() requires std::is_default_constructible_v<T> : data_(std::in_place_index<0>) {}
  Expected(T value) : data_(std::in_place_index<0>, std::move(value)) {}  // NOLINT implicit
  template <class G>
  requires std::is_constructible_v<E, G> Expected(Unexpected<G> error)  // NOLINT implicit
      : data_(std::in_place_index<1>, E(std::move(error).error())) {}

  bool has_value() const { return data_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(data_); }
  const E& error() const& { return std::get<1>(data_); }
  E&& error() && { return std::get<1>(std::move(data_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }
  template <class U>
  T value_or(U&& fallback) && {
    return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> data_;
};

// Success or an error, nothing else.
template <class E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <class G>
  requires std::is_constructible_v<E, G> Expected(Unexpected<G> error)  // NOLINT implicit
      : error_(E(std::move(error).error())), failed_(true) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Expected<void, std::string>;

}  // namespace ostrel
