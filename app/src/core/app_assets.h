#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mirvo {

// The asset files shipped beside the app library ("assets/config/…", geodata, …), addressed by
// their path below the library's folder, as the build lays them out (bin/data/assets/…).
class AppAssets {
public:
    // The folder that holds "assets/": the app library's own folder unless overridden.
    static QString root();

    // The bytes of an asset ("assets/config/x.json"); nothing when it is missing or unreadable.
    // Paths that climb out of the root ("..") or are absolute are refused.
    static std::optional<QByteArray> load(const QString &assetPath);
    // The same decoded as UTF-8 text; nothing when the bytes are not UTF-8.
    static std::optional<QString> loadText(const QString &assetPath);

    // Points root() elsewhere until reset; for tests.
    static void overrideRoot(const QString &folder);
    static void resetOverride();
};

} // namespace mirvo
