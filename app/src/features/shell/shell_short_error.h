#pragma once

// The short text the shell puts after a prefix in its banners and log lines ("Update: ",
// "Load error: ", …) for any error: a fixed phrase for the failures users meet often (time-outs,
// no network, 404), the error's own message otherwise, never longer than 80 characters.

#include <QString>

#include <exception>

namespace mirvo {

// English, or Russian when `russian`. Never fails; an empty pointer counts as an unknown error.
QString shortErr(const std::exception_ptr &error, bool russian);

// Worth one more try after a pause: a connection, send or receive time-out, a connection error,
// or any other time-out. HTTP answers, format and crypt4 failures are not.
bool isRetryableNetworkError(const std::exception_ptr &error);

} // namespace mirvo
