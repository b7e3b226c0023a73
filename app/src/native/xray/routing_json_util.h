#pragma once

// Small readers shared by the configuration editing steps of the tunnel start.

#include "core/json.h"

#include <QString>

namespace mirvo {

// Text form of a member, "null" when the member is absent (or the value is not an object).
QString memberTextOrNull(const Json &object, const char *key);

// True when the member is absent, null, or its text form is blank after trimming.
bool memberIsBlank(const Json &object, const char *key);

// An outbound that carries no proxy traffic: tag "direct", "block" or "dns", or protocol
// "freedom", "blackhole" or "dns" (both compared lower-cased).
bool _isServiceOutbound(const Json &outbound);

// The member as an object to edit: a copy when it is an object, else a new empty object.
Json objectCopyOrEmpty(const Json &object, const char *key);

// Thrown by the editing steps when a section has an unexpected type; each step catches it and
// hands its input back unchanged.
struct UnexpectedSection { };

// The member as an object to edit: a copy when it is an object, a new empty object when it is
// absent or null; throws UnexpectedSection for any other value.
Json objectCopyOrNew(const Json &object, const char *key);

// The member as a list to edit: a copy when it is a list, else a new empty list.
Json listCopyOrEmpty(const Json &object, const char *key);

} // namespace mirvo
