#pragma once
// The error value of every fallible operation: a chain of messages, outermost first.
// A root cause (an OS or decoder text) is wrapped in fixed texts naming the operation as
// it travels up ("opening WAL: /path"). Result<T> carries either a value or such an Error.
// TRY(expr) unwraps a Result or returns its error from the enclosing function.
//
// Every error also has a kind, which callers branch on instead of reading the text. The kind
// is the root cause's: contexts added on the way up keep it.

#include <cerrno>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tessary::base {

// What went wrong, for a caller that decides by it (the tool's wording of a held lock, the
// window's choice to keep running).
enum class ErrorKind {
  Other,         // none of the below
  Io,            // the operating system refused or failed a file operation
  Corruption,    // stored bytes that do not decode or do not match their checksum
  Locked,        // another process holds the store's lock
  ReadOnly,      // a write through a handle opened for reading
  InvalidInput,  // input (a file, an argument, a store entry) that is refused as it stands
};

class Error {
 public:
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other);
  // Kind Io.
  static Error from_errno(int err);

  // Wraps this error: `outer` becomes message(), the old chain moves down as causes.
  Error context(std::string outer) &&;
  Error context(std::string outer) const&;

  const std::string& message() const { return chain_.front(); }
  // Next-inner first, root cause last.
  std::span<const std::string> causes() const {
    return std::span<const std::string>(chain_).subspan(1);
  }
  const std::vector<std::string>& chain() const { return chain_; }
  ErrorKind kind() const { return kind_; }

  // The outermost message; then, when there are causes, an empty line, "Caused by:" and
  // each cause indented by four spaces (numbered "0: ", "1: " when there are several).
  std::string debug_string() const;
  // The whole chain on one line, joined by ": ".
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  std::vector<std::string> chain_;
  ErrorKind kind_ = ErrorKind::Other;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, ErrorKind kind = ErrorKind::Other) {
  return std::unexpected(Error(std::move(message), kind));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected(std::move(error));
}

// Adds a context to a failed result; `make` is called only on failure.
template <typename T, typename F>
Result<T> with_context(Result<T>&& r, F&& make) {
  if (!r) return std::unexpected(std::move(r.error()).context(make()));
  return std::move(r);
}
template <typename F>
Status with_context(Status&& r, F&& make) {
  if (!r) return std::unexpected(std::move(r.error()).context(make()));
  return r;
}

namespace detail {
template <typename T>
T unwrap(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void unwrap(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace tessary::base

// Evaluates a Result expression; on error returns the error from the enclosing function,
// otherwise yields the value (nothing for a Status). GCC statement expression.
#define TRY(...)                                                              \
  ({                                                                          \
    auto _try_result = (__VA_ARGS__);                                         \
    if (!_try_result) return std::unexpected(std::move(_try_result.error())); \
    ::tessary::base::detail::unwrap(std::move(_try_result));                  \
  })
