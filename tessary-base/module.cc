/*
 * Builds the library's path from the executable's folder, loads it and looks up one symbol, with a
 * failure at each step worded for the feature that needed it.
 */
#include "tessary-base/module.h"

#include <dlfcn.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tessary-base/platform.h"

namespace tessary::base {

Result<void*> load_module_entry(std::string_view relative_path, const char* symbol,
                                std::string_view feature, std::string_view module) {
  const std::string unavailable = std::string(feature) + " is unavailable: ";
  const std::optional<std::filesystem::path> exe = platform::executable_path();
  if (!exe) return fail(unavailable + "the program's own path is unknown");
  const std::filesystem::path path = (exe->parent_path() / relative_path).lexically_normal();
  // RTLD_NOW makes unresolved functions fail here, where the reason can be reported, rather than
  // at a later call.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return fail(unavailable + "cannot load " + path.string() + ": " +
                (why != nullptr ? why : "unknown error"));
  }
  void* entry = ::dlsym(handle, symbol);
  if (entry == nullptr) {
    return fail(unavailable + path.string() + " is not this program's " + std::string(module));
  }
  // The handle stays open on purpose: the entry points into the library and would dangle after
  // dlclose.
  return entry;
}

}  // namespace tessary::base
