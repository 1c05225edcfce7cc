#pragma once
#include <string>
#include <utility>
#include <variant>

namespace hollin {

// An operation's value or the message text that reaches the person. Kept
// small because g++ 12 has no std::expected.
struct Error {
    std::string message;
};

template <typename T>
class Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error err) : v_(std::in_place_index<1>, std::move(err)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    const std::string& error() const { return std::get<1>(v_).message; }

private:
    std::variant<T, Error> v_;
};

struct Unit {};

// Result of an operation that has no value.
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }
inline Error fail(std::string message) { return Error{std::move(message)}; }

}  // namespace hollin
