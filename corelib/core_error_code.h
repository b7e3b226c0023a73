// Why the core, or the network helper that hosts it, refused a call: a code beside its English
// words. The window chooses what the user reads by the code, so the words can change freely.
// It travels as the member "code" of an error answer (corelib/envelope.h) and as one byte of the
// helper's error replies (corehelper/wire.h). Plain C++, shared by the core, the helper and the
// window.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace mirvo::corelib {

enum class CoreErrorCode : std::uint8_t {
    Unspecified = 0, // the words are all there is
    OtherUsersCapture = 1, // another user's VPN holds this computer's capture
    EngineMissing = 2, // the v2ray engine is not installed
    TunDenied = 3, // the system did not let the core use the TUN device
    TunDeviceMissing = 4, // the system has no TUN device
    TunSetupFailed = 5, // the TUN adapter could not be set up for another reason
    CallerNotAllowed = 6, // the helper's polkit action does not let this account connect
    CallerUnchecked = 7, // polkit did not answer whether this account may connect
    // The configuration needs what this core cannot do (its words name the key and its owner):
    UnsupportedByServer = 8, // in an outbound, the server's own
    UnsupportedSetting = 9, // anywhere else: the subscription's settings
    // Another user's program ended without stopping its capture, which refuses everyone's traffic
    // until that user's next start or stop (or the computer's restart)
    OtherUsersLeftCapture = 10,
    CoreLibraryRefused = 11, // the helper holding the capability would not load a core others may change
    CallerUnanswered = 12, // the administrator's password dialog polkit showed was not answered in time
    // The administrator's password cannot start the network helper here: pkexec is missing, or
    // no system bus carries its question to polkit
    ElevationUnavailable = 13,
    // pkexec did not start the network helper: the password was not accepted, or no
    // authentication agent could ask for it
    ElevationRefused = 14,
    // The TUN device's own permissions let only its owner or group open it, and the network
    // helper is neither (a container may leave it 0600 to root): only its administrator can mend it
    TunDeviceRestricted = 15,
};

// The names in an answer's "code" member, one per code but Unspecified (which is left out).
inline constexpr std::array<std::pair<CoreErrorCode, std::string_view>, 15> kCoreErrorCodeNames {{
    {CoreErrorCode::OtherUsersCapture, "other_users_capture"},
    {CoreErrorCode::EngineMissing, "engine_missing"},
    {CoreErrorCode::TunDenied, "tun_denied"},
    {CoreErrorCode::TunDeviceMissing, "tun_device_missing"},
    {CoreErrorCode::TunSetupFailed, "tun_setup_failed"},
    {CoreErrorCode::CallerNotAllowed, "caller_not_allowed"},
    {CoreErrorCode::CallerUnchecked, "caller_unchecked"},
    {CoreErrorCode::UnsupportedByServer, "unsupported_by_server"},
    {CoreErrorCode::UnsupportedSetting, "unsupported_setting"},
    {CoreErrorCode::OtherUsersLeftCapture, "other_users_left_capture"},
    {CoreErrorCode::CoreLibraryRefused, "core_library_refused"},
    {CoreErrorCode::CallerUnanswered, "caller_unanswered"},
    {CoreErrorCode::ElevationUnavailable, "elevation_unavailable"},
    {CoreErrorCode::ElevationRefused, "elevation_refused"},
    {CoreErrorCode::TunDeviceRestricted, "tun_device_restricted"},
}};

constexpr std::string_view coreErrorCodeName(CoreErrorCode code)
{
    for (const auto &[known, name] : kCoreErrorCodeNames)
        if (known == code)
            return name;
    return {};
}

// Unspecified for a name this build does not know (a newer core's code): its words still show.
constexpr CoreErrorCode coreErrorCodeNamed(std::string_view name)
{
    for (const auto &[code, known] : kCoreErrorCodeNames)
        if (known == name)
            return code;
    return CoreErrorCode::Unspecified;
}

// The code of a wire byte; nothing for a byte no code has.
constexpr std::optional<CoreErrorCode> coreErrorCodeOf(std::uint8_t value)
{
    if (value == 0)
        return CoreErrorCode::Unspecified;
    for (const auto &[code, name] : kCoreErrorCodeNames)
        if (std::uint8_t(code) == value)
            return code;
    return std::nullopt;
}

// A refusal's words and code inside the core; no words mean none. Made from bare words, it has no
// code.
struct CoreFailure {
    CoreFailure() = default;
    CoreFailure(std::string words, CoreErrorCode code = CoreErrorCode::Unspecified)
        : words(std::move(words)), code(code)
    {
    }
    CoreFailure(const char *words, CoreErrorCode code = CoreErrorCode::Unspecified) : words(words), code(code) { }
    bool empty() const { return words.empty(); }

    std::string words;
    CoreErrorCode code = CoreErrorCode::Unspecified;
};

} // namespace mirvo::corelib
