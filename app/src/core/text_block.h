#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <initializer_list>
#include <span>

namespace mirvo {

// Moves texts into one allocation they share, for many small texts that live and die together
// (the texts of one server of a large subscription): one allocation instead of several, each
// with its own header and the allocator's rounding. Every text keeps its value and stays an
// ordinary string: a null-terminated slice of the block that detaches on its first change like
// any shared string, and the block is freed with the last of them. Texts that are empty, static
// or already shared with other strings are left as they are: moving those would copy them. A null
// pointer stands for no text.
void packTexts(std::span<QString *const> texts);
void packTexts(std::span<QByteArray *const> texts);

inline void packTexts(std::initializer_list<QString *> texts)
{
    packTexts(std::span(texts.begin(), texts.size()));
}

// Makes texts that repeat from one item of a long list to the next (a protocol's name, the
// country a subscription names its servers by) share one copy instead of holding one each. The
// first few hundred different texts are remembered; later new ones are left as they are. A text
// shared this way is one packTexts leaves alone.
class RepeatedTexts {
public:
    void share(QString &text);

private:
    static constexpr qsizetype kMostRemembered = 256;
    QSet<QString> m_seen;
};

} // namespace mirvo
