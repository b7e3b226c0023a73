#pragma once

// Expected documents are written readably in the tests and compared in the program's compact form.

#include "core/json.h"

namespace mirvo::test {

// The insurance outbounds every tunnel document ends with.
inline const std::string kDirectOutbound
    = R"({"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIPv4"}})";
inline const std::string kBlockOutbound = R"({"tag":"block","protocol":"blackhole","settings":{}})";

inline QString compactJson(const char *json)
{
    return jsonCompact(Json::parse(json));
}

} // namespace mirvo::test
