#pragma once
// The names of the ground floor that the database speaks as its own: the error type and its
// helpers, and the file-system, platform and UTF-8 services by their short namespace names.
// Code outside ostrune names them by their home, tessary::base.

#include "tessary-base/error.h"

namespace tessary::base::fs {}
namespace tessary::base::platform {}
namespace tessary::base::utf8 {}

namespace ostrune {

using tessary::base::Error;
using tessary::base::ErrorKind;
using tessary::base::fail;
using tessary::base::Result;
using tessary::base::Status;
using tessary::base::with_context;

namespace fs = tessary::base::fs;
namespace platform = tessary::base::platform;
namespace utf8 = tessary::base::utf8;

}  // namespace ostrune
