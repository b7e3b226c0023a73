#pragma once

// Reads a body that is a JSON array of Xray profiles, the usual form of a subscription that is
// not a list of share links, without making the whole body a document. Of each profile only the
// members the extraction reads become values (its outbounds, remarks and meta, the balancers of
// its routing); its routing, DNS and the other sections a server keeps as text are copied from
// the body where the body already holds their compact text. Reading every profile whole and
// writing those sections back out cost more than everything else the parse does.

#include "domain/xray_json_profiles.h"

#include <QByteArrayView>

#include <optional>

namespace mirvo {

class XrayProfileArrayReader {
public:
    // What _extractFromXrayJsonDocument gives for the document of `utf8`, or nothing where only
    // that document can tell: the text is no array of profiles as the reader of documents takes
    // it, it has a member name the geodata scan looks for (or one only its read form can tell),
    // or no profile yields a server (the body is then read in its other forms).
    static std::optional<XrayJsonExtraction> read(QByteArrayView utf8);
};

} // namespace mirvo
