#include "data/geodata/geodata_filter.h"

#include "geodata_test_lists.h"

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;

TEST(GeodataFilter, KeepsOnlyTheWantedEntriesByteForByte)
{
    const QByteArray cn = pbEntry("CN", {pbField(2, "a"), pbField(2, "b")});
    const QByteArray ru = pbEntry("ru", {pbField(2, QByteArray(300, 'x'))}); // two-byte length
    const QByteArray noCode = pbField(1, QByteArray("\x10\x01", 2)); // first field is not the code
    const QByteArray us = pbEntry("us");
    const QByteArray list = cn + noCode + ru + us;

    const GeodataFilterResult result = GeodataFilter::keepOnly(list, {"cn", "RU", "xx", "cn"});
    EXPECT_FALSE(result.bailedOut);
    EXPECT_EQ(result.output, cn + ru);
    EXPECT_EQ(result.kept, (QStringList {"cn", "ru"}));
    EXPECT_EQ(result.missing, QStringList {"xx"});

    // Nothing wanted: nothing kept, nothing read.
    const GeodataFilterResult none = GeodataFilter::keepOnly(list, {});
    EXPECT_TRUE(none.output.isEmpty());
    EXPECT_FALSE(none.bailedOut);

    // Nothing found: an empty list and every code missing.
    const GeodataFilterResult absent = GeodataFilter::keepOnly(list, {"de"});
    EXPECT_TRUE(absent.output.isEmpty());
    EXPECT_EQ(absent.missing, QStringList {"de"});
}

TEST(GeodataFilter, UnknownLayoutIsReturnedWholeAndTruncationEndsTheScan)
{
    const QByteArray cn = pbEntry("CN", {pbField(2, "a")});
    for (const QByteArray &input : {QByteArray("\x12\x02hi", 4), cn + QByteArray("\x1a\x00", 2)}) {
        const GeodataFilterResult result = GeodataFilter::keepOnly(input, {"cn"});
        EXPECT_TRUE(result.bailedOut);
        EXPECT_EQ(result.output, input);
        EXPECT_TRUE(result.kept.isEmpty());
        EXPECT_TRUE(result.missing.isEmpty());
    }

    // An entry cut short, a dangling tag, an endless varint: the entries before stand.
    const QByteArray ru = pbEntry("RU", {pbField(2, "bbbb")});
    for (const QByteArray &tail : {ru.left(ru.size() - 2), QByteArray("\x0a", 1), QByteArray(12, '\xff')}) {
        const GeodataFilterResult result = GeodataFilter::keepOnly(cn + tail, {"cn", "ru"});
        EXPECT_FALSE(result.bailedOut);
        EXPECT_EQ(result.output, cn);
        EXPECT_EQ(result.missing, QStringList {"ru"});
    }
}

TEST(GeodataFilter, Varints)
{
    struct Case {
        QByteArray bytes;
        std::optional<quint64> value;
        qsizetype next;
    };
    const Case cases[] = {
        {QByteArray("\x00", 1), 0, 1},
        {QByteArray("\x96\x01", 2), 150, 2},
        {QByteArray("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10), ~quint64(0), 10},
        {QByteArray("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 11), std::nullopt, 0},
        {QByteArray("\x96", 1), std::nullopt, 0},
        {QByteArray(), std::nullopt, 0},
    };
    for (const Case &c : cases) {
        const auto varint = GeodataFilter::readVarint(c.bytes, 0);
        ASSERT_EQ(varint.has_value(), c.value.has_value()) << c.bytes.toHex().constData();
        if (varint) {
            EXPECT_EQ(varint->value, *c.value);
            EXPECT_EQ(varint->next, c.next);
        }
    }
}

TEST(GeodataFilter, AnEntryWhoseCodeRunsPastItMakesTheListUnusable)
{
    const QByteArray cn = pbEntry("CN", {pbField(2, "a")});
    // A damaged list is handed on whole (the core then reports it) instead of being read past
    // its end: a code length beyond its entry, a code varint cut by the entry's end.
    const QByteArray damaged[] = {
        QByteArray("\x0a\x01\x0a\xff\xff\xff\x3f", 7),
        QByteArray("\x0a\x01\x0a\x50", 4),
        cn + QByteArray("\x0a\x03\x0a\x05\x41", 5),
        QByteArray("\x0a\x02\x0a\x80", 4) + cn,
    };
    for (const QByteArray &input : damaged) {
        SCOPED_TRACE(input.toHex().toStdString());
        const GeodataFilterResult result = GeodataFilter::keepOnly(input, {"cn"});
        EXPECT_TRUE(result.bailedOut);
        EXPECT_EQ(result.output, input);
    }

    // An empty entry has no code but damages nothing.
    const GeodataFilterResult empty = GeodataFilter::keepOnly(QByteArray("\x0a\x00", 2) + cn, {"cn"});
    EXPECT_FALSE(empty.bailedOut);
    EXPECT_EQ(empty.output, cn);

    // A varint read within an entry stops at the entry's end.
    EXPECT_FALSE(GeodataFilter::readVarint(QByteArray("\x0a\x96\x01", 3), 1, 2));
    EXPECT_EQ(GeodataFilter::readVarint(QByteArray("\x0a\x96\x01", 3), 1, 3)->value, 150u);
}
