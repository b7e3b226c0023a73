#pragma once

// The country of a node the core names only by tag and address: the nodes of the automatic
// profile with their labels, and the country code a node's text (a label, a row's name and
// comment, an address) gives.

#include "features/v41/servers/auto41_node_tags.h"

#include <QList>
#include <QString>

#include <optional>

namespace mirvo {

// The outbounds of the profile that have a tag, an address and a port, in order; empty for a
// missing or malformed profile, and when any outbound holds a port that is not a number.
QList<Auto41Node> auto41NodesFromProfileJson(const std::optional<QString> &profileJson);

// An upper-case two-letter code: a pair of regional-indicator symbols, a flag or country code the
// text carries, a country named as a whole word, or two leading letters standing alone.
std::optional<QString> auto41IsoFromNodeText(const QString &text);

} // namespace mirvo
