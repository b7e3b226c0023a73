/*
 * Holds the kit's pictograms as SVG fragments and wraps one of them into a complete SVG text in a
 * requested colour and stroke width. svg() fetches the fragment through body(), which looks it up
 * in a hash built from the array on first use, while names() reads the array itself to keep its
 * order. The fragments name no colour of their own, so a drawing gets its look from the attributes
 * svg() writes on the root element. Once built, the hash and the name list are only read.
 */
#include "ui/icons41.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace mirvo {

namespace {

// One table, in the order the names are listed; "mode" and "sliders" share a drawing.
#define MIRVO_MODE_BODY                                                                                                \
    R"(<path d="M4 6h9M17 6h3M4 12h3M11 12h9M4 18h11M19 18h1"/><circle cx="15" cy="6" r="2"/>)"                        \
    R"(<circle cx="9" cy="12" r="2"/><circle cx="17" cy="18" r="2"/>)"

// Each entry pairs a name with the shapes that go inside the root element, in the coordinates of
// its 24 by 24 view box. Names must be unique: of two equal ones the hash would keep the later
// drawing, while names() would list both. A segment such as h.01 shows as a dot, because the round
// line caps set on the root element widen the tiny line to a spot as wide as the stroke. Names and
// bodies must stay within Latin-1, the encoding they are read with.
constexpr std::pair<const char *, const char *> kIcons[] = {
    {"power", R"(<path d="M12 3v8"/><path d="M6.3 6.8a8 8 0 1 0 11.4 0"/>)"},
    {"lock", R"(<rect x="5" y="11" width="14" height="10" rx="2"/><path d="M8 11V8a4 4 0 0 1 8 0v3"/>)"},
    {"login", R"(<path d="M15 3h4a2 2 0 0 1 2 2v14a2 2 0 0 1-2 2h-4"/><path d="M10 17l5-5-5-5"/><path d="M15 12H3"/>)"},
    {"refresh", R"(<path d="M21 12a9 9 0 1 1-3-6.7L21 8"/><path d="M21 3v5h-5"/>)"},
    {"shield", R"(<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z"/><path d="M8.5 12l2.5 2.5 4.5-5"/>)"},
    {"off", R"(<circle cx="12" cy="12" r="10"/><path d="M5 19L19 5"/>)"},
    {"busy", R"(<path d="M12 2a10 10 0 1 1-10 10"/>)"},
    {"on", R"(<circle cx="12" cy="12" r="10"/><path d="M7.5 12.5l3 3 6-6"/>)"},
    {"warn",
        R"(<path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z"/><path d="M12 9v4M12 17h.01"/>)"},
    {"down", R"(<path d="M12 4v14M6 13l6 6 6-6"/>)"},
    {"up", R"(<path d="M12 20V6M6 11l6-6 6 6"/>)"},
    {"ping", R"(<path d="M3 12h4l3-7 4 14 3-7h4"/>)"},
    {"home", R"(<path d="M3 10.5L12 3l9 7.5V20a1 1 0 0 1-1 1h-5v-6H9v6H4a1 1 0 0 1-1-1z"/>)"},
    {"mode", MIRVO_MODE_BODY},
    {"support", R"(<path d="M21 12a8 8 0 0 1-11.6 7.1L4 20l1-4.6A8 8 0 1 1 21 12z"/>)"},
    {"gear",
        R"(<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/><circle cx="12" cy="12" r="7.2"/>)"},
    {"chev", R"(<path d="M9 6l6 6-6 6"/>)"},
    {"back", R"(<path d="M15 6l-6 6 6 6"/>)"},
    {"check", R"(<path d="M5 12.5l4.5 4.5L19 7.5"/>)"},
    {"user", R"(<circle cx="12" cy="8" r="4"/><path d="M4 21c0-4.4 3.6-7 8-7s8 2.6 8 7"/>)"},
    {"globe", R"(<circle cx="12" cy="12" r="10"/><path d="M2 12h20M12 2c3 3.2 3 16.8 0 20M12 2c-3 3.2-3 16.8 0 20"/>)"},
    {"doc", R"(<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4M9 12h6M9 16h6"/>)"},
    {"info", R"(<circle cx="12" cy="12" r="10"/><path d="M12 11v6M12 7.5h.01"/>)"},
    {"vib", R"(<path d="M8 4h8v16H8z"/><path d="M3 8v8M21 8v8"/>)"},
    {"list", R"(<path d="M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01"/>)"},
    {"plus", R"(<path d="M12 5v14M5 12h14"/>)"},
    {"trash", R"(<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13M10 11v5M14 11v5"/>)"},
    {"qr-scan", R"(<path d="M4 8V5a1 1 0 0 1 1-1h3M16 4h3a1 1 0 0 1 1 1v3M20 16v3a1 1 0 0 1-1 1h-3M8 20H5a1 1 0 0 1-1-1v-3M4 12h16"/>)"},
    {"qr", R"(<path d="M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM14 14h2v2h-2zM18 18h2v2h-2zM14 20h2"/>)"},
    {"clip",
        R"(<path d="M9 4h6a2 2 0 0 1 2 2v1H7V6a2 2 0 0 1 2-2z"/><path d="M7 7H6a1 1 0 0 0-1 1v12a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8a1 1 0 0 0-1-1h-1"/>)"},
    {"term", R"(<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 9l3 3-3 3M12 15h5"/>)"},
    {"sliders", MIRVO_MODE_BODY},
    {"logout", R"(<path d="M9 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h4"/><path d="M16 17l5-5-5-5"/><path d="M21 12H9"/>)"},
    {"phone", R"(<rect x="7" y="2" width="10" height="20" rx="2"/><path d="M11 18h2"/>)"},
    {"server",
        R"(<rect x="3" y="4" width="18" height="6" rx="2"/><rect x="3" y="14" width="18" height="6" rx="2"/><path d="M7 7h.01M7 17h.01"/>)"},
    {"card", R"(<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M3 10h18M7 15h4"/>)"},
    {"wallet",
        R"(<path d="M20 8V6a2 2 0 0 0-2-2H6a3 3 0 0 0 0 6h13a2 2 0 0 1 2 2v6a2 2 0 0 1-2 2H6a3 3 0 0 1-3-3V7"/><path d="M21 14h-5a2 2 0 0 0 0 4h5"/>)"},
    {"crypto", R"(<path d="M12 2l9 10-9 10-9-10zM3 12l9 4 9-4M12 2v14"/>)"},
    {"clock", R"(<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>)"},
    {"device", R"(<rect x="6" y="2" width="12" height="20" rx="3"/><path d="M10 18h4"/>)"},
    {"eye", R"(<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>)"},
    {"eye-off",
        R"(<path d="m3 3 18 18M10.6 5.1 12 5c6.4 0 10 7 10 7a20 20 0 0 1-3 3.8M6.1 6.1A23 23 0 0 0 2 12s3.6 7 10 7a12 12 0 0 0 5.9-1.6M10 10a2.8 2.8 0 0 0 4 4"/>)"},
    {"copy", R"(<rect x="9" y="9" width="11" height="11" rx="2"/><path d="M5 15V6a2 2 0 0 1 2-2h9"/>)"},
    {"memory",
        R"(<rect x="2" y="6" width="20" height="10" rx="1.5"/><path d="M6 10v2M10 10v2M14 10v2M18 10v2"/><path d="M5 16v3M9 16v3M13 16v3M17 16v3"/>)"},
    {"search", R"(<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>)"},
    {"archive", R"(<rect x="3" y="4" width="18" height="4" rx="1"/><path d="M5 8v11a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1V8M10 12h4"/>)"},
    {"share", R"(<path d="M12 3v12M7 8l5-5 5 5"/><path d="M5 13v6a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-6"/>)"},
    {"more", R"(<path d="M12 5h.01M12 12h.01M12 19h.01"/>)"},
    {"minus-circle", R"(<circle cx="12" cy="12" r="10"/><path d="M8 12h8"/>)"},
    {"bolt", R"(<path d="M13 2L4 14h7l-1 8 9-12h-7z"/>)"},
    {"wand", R"(<path d="M4 20L15 9M13 7l4 4M18 3v3M16.5 4.5h3M20 9v2M19 10h2M10 3v2M9 4h2"/>)"},
    {"wifi", R"(<path d="M2 8.5a15 15 0 0 1 20 0M5 12a10 10 0 0 1 14 0M8.5 15.5a5 5 0 0 1 7 0M12 19h.01"/>)"},
    {"gauge", R"(<path d="M4 18a9 9 0 1 1 16 0"/><path d="M12 14l4-5"/><circle cx="12" cy="14" r="1.2"/>)"},
    {"stack", R"(<rect x="3" y="3" width="12" height="12" rx="2"/><path d="M19 8v11a2 2 0 0 1-2 2H8"/>)"},
    {"grid",
        R"(<rect x="3" y="3" width="7" height="7" rx="1"/><rect x="14" y="3" width="7" height="7" rx="1"/><rect x="3" y="14" width="7" height="7" rx="1"/><rect x="14" y="14" width="7" height="7" rx="1"/>)"},
    {"brush", R"(<path d="M14.5 4.5l5 5L11 18l-5-5z"/><path d="M6 13c-2 0-3 1.5-3 3.5S2.5 20 2 21c3 0 7-.5 7-4"/>)"},
    {"pin-top", R"(<path d="M5 3h14M12 21V8M7 13l5-5 5 5"/>)"},
    {"play", R"(<path d="M7 4l13 8-13 8z"/>)"},
    {"hammer", R"(<path d="M13 8l-9 9a2 2 0 0 0 3 3l9-9"/><path d="M11 6l5-3 5 5-3 5z"/>)"},
    {"bars", R"(<path d="M4 20h16M7 16v-4M12 16V6M17 16V9"/>)"},
    {"timer", R"(<circle cx="12" cy="13" r="8"/><path d="M12 9v4l2.5 2M9 2h6"/>)"},
    {"layers", R"(<path d="M12 3l9 5-9 5-9-5z"/><path d="M3 13l9 5 9-5"/>)"},
    {"swap", R"(<rect x="3" y="3" width="18" height="18" rx="3"/><path d="M8 10h8l-3-3M16 14H8l3 3"/>)"},
    {"send", R"(<path d="M22 2L11 13"/><path d="M22 2l-7 20-4-9-9-4z"/>)"},
    {"shield-half", R"(<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z"/><path d="M12 2v20"/>)"},
};

#undef MIRVO_MODE_BODY

// Finds drawings by name without walking the array. The map is a function-local static, whose
// initialisation C++ guards against concurrent first calls; this matters because Icon41::paint
// gets here through Icons41::svg on the render threads.
const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> map = [] {
        QHash<QString, QString> m;
        for (const auto &[name, body] : kIcons)
            m.insert(QString::fromLatin1(name), QString::fromLatin1(body));
        return m;
    }();
    return map;
}

// The shortest text that reads back to the same number, always with a fractional part.
QString strokeWidthText(double value)
{
    // QString::number ignores the system locale, so the separator is a dot, as SVG needs, even
    // where the user's language writes a comma.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Whole numbers come out bare, so 2 becomes "2.0", while 1.75 already has its dot and stays.
    // Text with an exponent, such as 1e-05, fails the test through its letter and is left alone
    // too.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit() || c == u'-'; }))
        text += QLatin1String(".0");
    return text;
}

} // namespace

// Walks the array rather than the hash, whose iteration order is unspecified. The list is built at
// the first call and shared by later ones.
const QStringList &Icons41::names()
{
    static const QStringList list = [] {
        QStringList l;
        for (const auto &entry : kIcons)
            l.append(QString::fromLatin1(entry.first));
        return l;
    }();
    return list;
}

// QHash::value gives a default QString for a missing key and adds no entry, so a lookup leaves the
// shared map untouched.
QString Icons41::body(const QString &name)
{
    return table().value(name);
}

QString Icons41::svg(const QString &name, QRgb color, double strokeWidth)
{
    // A QRgb is laid out as AARRGGBB, and its hex text loses leading zeros. Padding to eight
    // digits first makes dropping two characters remove exactly the alpha: 0x80ff8800 gives
    // "ff8800", and 0x000000ff, printed as "ff", becomes "000000ff" and then "0000ff".
    const QString rgb = QString::number(color, 16).rightJustified(8, u'0').mid(2);
    // Alpha 128 gives 128 / 255, written below as "0.502". Three decimals keep all 256 alpha steps
    // apart, since neighbours differ by about 0.004.
    const double opacity = std::clamp(qAlpha(color) / 255.0, 0.0, 1.0);
    // Equal arguments give equal text, which Icon41::paint relies on when it looks up a parsed
    // drawing by its SVG. The name itself never enters the text, only the body found for it, so it
    // needs no XML escaping.
    return QLatin1String(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#)") + rgb
        + QLatin1String(R"(" stroke-opacity=")") + QString::number(opacity, 'f', 3)
        + QLatin1String(R"(" stroke-width=")") + strokeWidthText(strokeWidth)
        + QLatin1String(R"(" stroke-linecap="round" stroke-linejoin="round">)") + body(name) + QLatin1String("</svg>");
}

} // namespace mirvo
