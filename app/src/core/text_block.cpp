/*
 * Cuts the memory that many small strings take, by packing them into one reference-counted block
 * or by letting equal ones share a copy. packInto serves both packTexts overloads: one pass
 * measures, the next copies each text and swaps it for a slice of the block.
 */
#include "core/text_block.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace mirvo {

namespace {

template<typename Text> bool packable(Text *text)
{
    return text && !text->isEmpty() && !text->data_ptr().isShared();
}

template<typename Text> void packInto(std::span<Text *const> texts)
{
    using DataPointer = typename Text::DataPointer;
    using Unit = std::remove_pointer_t<decltype(std::declval<DataPointer &>().data())>; // char or char16_t
    // Sizes 3 and 5 give -1 + 4 + 6 = 9: both texts and the terminator between them.
    qsizetype length = -1; // the block's own terminator ends the last text
    int count = 0;
    for (Text *text : texts) {
        if (packable(text)) {
            length += text->size() + 1;
            ++count;
        }
    }
    if (count < 2)
        return;

    Text block(length, Qt::Uninitialized);
    DataPointer &whole = block.data_ptr();
    Unit *at = whole.data();
    for (Text *text : texts) {
        // A pointer listed twice is skipped the second time, because its text is by then a shared
        // slice.
        if (!packable(text))
            continue;
        const qsizetype size = text->size();
        std::copy_n(text->data_ptr().data(), size, at);
        at[size] = Unit {};
        // Each slice holds a reference to the block; `block` gives its own up when it goes.
        whole.d_ptr()->ref();
        *text = Text(DataPointer(whole.d_ptr(), at, size));
        at += size + 1;
    }
}

} // namespace

void packTexts(std::span<QString *const> texts)
{
    packInto(texts);
}

void packTexts(std::span<QByteArray *const> texts)
{
    packInto(texts);
}

void RepeatedTexts::share(QString &text)
{
    if (text.isEmpty())
        return;
    if (const auto seen = m_seen.constFind(text); seen != m_seen.cend())
        text = *seen;
    else if (m_seen.size() < kMostRemembered)
        m_seen.insert(text);
}

} // namespace mirvo
