#pragma once
// Shared plumbing of the C interface's source files: argument checks, the thread's last
// error, and guarded(), which runs a body returning a Result and turns an error value or an
// exception into NULL plus the last error, so that nothing throws across the boundary.

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-core/unicode.h"
#include "tessary-ffi/json_codec.h"

namespace tessary::ffi::capi {

// The calling thread's last error text.
std::string& last_error();

inline void set_error(std::string_view function, std::string_view message) {
  std::string& slot = last_error();
  slot.assign(function);
  slot.append(": ");
  slot.append(message);
}

// Runs `body` (returning tessary::base::Result<T>); the value, or nullopt with the last error set.
template <typename T, typename Body>
std::optional<T> run(std::string_view function, Body&& body) {
  try {
    tessary::base::Result<T> result = body();
    if (!result) {
      set_error(function, result.error().to_string());
      return std::nullopt;
    }
    last_error().clear();
    return std::move(*result);
  } catch (const std::bad_alloc&) {
    set_error(function, "out of memory");
  } catch (const std::exception& e) {
    set_error(function, std::string("internal error: ") + e.what());
  } catch (...) {
    set_error(function, "internal error");
  }
  return std::nullopt;
}

// A malloc'ed, NUL-terminated copy that the caller releases with tessary_free.
inline char* copy_out(std::string_view text) {
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

template <typename Body>
char* guarded(std::string_view function, Body&& body) {
  std::optional<std::string> text = run<std::string>(function, body);
  if (!text) return nullptr;
  char* out = copy_out(*text);
  if (out == nullptr) set_error(function, "out of memory");
  return out;
}

// 1 or 0, or -1 with the last error set.
template <typename Body>
int guarded_flag(std::string_view function, Body&& body) {
  std::optional<bool> flag = run<bool>(function, body);
  return flag ? (*flag ? 1 : 0) : -1;
}

inline tessary::base::Result<std::string_view> text_arg(const char* p, std::string_view name) {
  if (p == nullptr) return tessary::base::fail(std::string(name) + " is NULL");
  std::string_view text(p);
  if (!core::is_valid_utf8(text))
    return tessary::base::fail(std::string(name) + " is not valid UTF-8");
  return text;
}

inline tessary::base::Result<nlohmann::json> json_arg(const char* p, std::string_view name) {
  const std::string_view text = TRY(text_arg(p, name));
  auto parsed = parse_json(text);
  if (!parsed) {
    return tessary::base::fail(std::move(parsed.error()).context("parsing " + std::string(name)));
  }
  return parsed;
}

inline tessary::base::Result<std::string> dumped(const nlohmann::json& value) {
  return dump_json(value);
}

}  // namespace tessary::ffi::capi
