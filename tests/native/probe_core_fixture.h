#pragma once

// The probes' tests against the core library's double, with a script of their own.
#include "native/core_double_fixture.h"

#include <memory>

namespace mirvo::test {

class ProbeCoreFixture : public CoreLibraryFixture {
protected:
    void SetUp() override
    {
        CoreLibraryFixture::SetUp();
        m_script = std::make_unique<CoreDoubleScript>(coreDoublePath(QStringLiteral("XrayDouble")));
    }
    void TearDown() override
    {
        m_script.reset();
        CoreLibraryFixture::TearDown();
    }

    std::unique_ptr<CoreDoubleScript> m_script;
};

} // namespace mirvo::test
