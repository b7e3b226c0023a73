/*
 * Checks that packTexts moves several strings into one allocation and that RepeatedTexts gives
 * equal strings one copy. Equal values would not show where the characters live, so the tests also
 * compare Qt's data pointers. A packed text must go on behaving as an ordinary one: ended by a
 * terminator, free to change without touching its neighbours, and sole owner of the block once the
 * others let go.
 */
#include "core/text_block.h"

#include <gtest/gtest.h>

using namespace mirvo;

namespace {

// Every text is a live slice of one block: the same allocation behind each.
template<typename Text> bool shareOneBlock(Text &a, Text &b)
{
    // Compares the allocation headers, not the addresses of the characters, so slices at different
    // offsets in one block count as shared. Texts without an allocation never do.
    return a.data_ptr().isSharedWith(b.data_ptr());
}

} // namespace

TEST(TextBlock, TextsKeepTheirValuesAndEndInATerminator)
{
    QString host = QString::fromLatin1("de1.example.com");
    QString name = QString::fromUtf8("Берлин 🇩🇪");
    QString raw = QString::fromLatin1("vless://id@de1.example.com:443#Berlin");
    QString empty = QString::fromLatin1("");
    QString literal = QStringLiteral("static");
    QString shared = QString::fromLatin1("shared");
    // The second reference is what makes this text shared; without it the text would be packed
    // like host.
    const QString otherHolder = shared;

    packTexts({&host, &name, &raw, &empty, &literal, &shared});

    EXPECT_EQ(host, u"de1.example.com");
    EXPECT_EQ(name, QStringLiteral("Берлин 🇩🇪"));
    EXPECT_EQ(raw, u"vless://id@de1.example.com:443#Berlin");
    EXPECT_TRUE(shareOneBlock(host, name) && shareOneBlock(name, raw));
    // utf16() points straight into the block here, so every slice needs its own zero unit after
    // its last character.
    for (const QString *text : {&host, &name, &raw})
        EXPECT_EQ(text->utf16()[text->size()], u'\0');
    // Left alone: nothing to gain from moving them, and the shared one would be copied.
    EXPECT_TRUE(empty.isEmpty() && !empty.isNull());
    // A literal has no allocation header, which is what isMutable() reports; true would mean it
    // had been moved.
    EXPECT_FALSE(literal.data_ptr().isMutable());
    EXPECT_TRUE(shared.data_ptr().isSharedWith(otherHolder.data_ptr()));
}

TEST(TextBlock, EachTextChangesAloneAndTheLastHolderOwnsTheBlock)
{
    QString a = QString::fromLatin1("alpha");
    QString b = QString::fromLatin1("beta");
    QString c = QString::fromLatin1("gamma");
    packTexts({&a, &b, &c});

    // With three holders, b must take a copy rather than write its 31 new units over what follows.
    // Then a detaches in the same way, which leaves c alone when it writes.
    b.append(QStringLiteral("-longer-than-the-space-after-it"));
    a.prepend(u'>');
    c[0] = u'G';
    EXPECT_EQ(a, u">alpha");
    EXPECT_EQ(b, u"beta-longer-than-the-space-after-it");
    EXPECT_EQ(c, u"Gamma");

    QString first = QString::fromLatin1("first");
    QString second = QString::fromLatin1("second");
    packTexts({&first, &second});
    first = QString();
    // The survivor alone holds the block now and grows it in place or by reallocating it.
    EXPECT_FALSE(second.data_ptr().isShared());
    second.append(QString(200, u'x'));
    second.prepend(QStringLiteral("a "));
    // Two units from "a ", six from "second" and the 200 appended: 208.
    EXPECT_EQ(second.size(), 2 + 6 + 200);
    EXPECT_TRUE(second.startsWith(u"a second"));
}

TEST(TextBlock, BytesPackTheSameWay)
{
    QByteArray one = QByteArray("{\"log\":1}").trimmed();
    // Trimming drops the two outer spaces and leaves 9 bytes, the 9 in the size check below.
    QByteArray two = QByteArray(" {\"log\":2} ").trimmed();
    QByteArray three = QByteArray("{}").trimmed();
    std::vector<QByteArray *> texts {&one, &two, &three};
    packTexts(texts);

    EXPECT_EQ(one, "{\"log\":1}");
    EXPECT_EQ(two, "{\"log\":2}");
    EXPECT_EQ(three, "{}");
    EXPECT_TRUE(shareOneBlock(one, three));
    EXPECT_EQ(two.constData()[two.size()], '\0');

    // Clearing and assigning a null array both drop a reference, so two is left as the only
    // holder.
    one.clear();
    three = QByteArray();
    EXPECT_FALSE(two.data_ptr().isShared());
    two.append(QByteArray(100, 'y'));
    EXPECT_EQ(two.size(), 9 + 100);
}

TEST(TextBlock, RepeatedTextsShareOneCopyUpToWhatIsRemembered)
{
    RepeatedTexts texts;
    QString first = QString::fromUtf8("🇩🇪 Germany");
    QString again = QString::fromUtf8("🇩🇪 Germany");
    QString other = QString::fromLatin1("Finland");
    QString empty;
    texts.share(first);
    texts.share(again);
    texts.share(other);
    texts.share(empty);
    EXPECT_EQ(again, QString::fromUtf8("🇩🇪 Germany"));
    EXPECT_TRUE(again.data_ptr().isSharedWith(first.data_ptr()));
    EXPECT_FALSE(other.data_ptr().isSharedWith(first.data_ptr()));
    EXPECT_TRUE(empty.isNull());

    // A shared name stays out of its server's block; the server's other texts are packed alone.
    QString host = QString::fromLatin1("de1.example.com");
    QString raw = QString::fromLatin1("vless://id@de1.example.com:443#Germany");
    packTexts({&host, &again, &raw});
    EXPECT_TRUE(again.data_ptr().isSharedWith(first.data_ptr()));
    EXPECT_TRUE(shareOneBlock(host, raw));

    // Once it remembers its most, new texts keep their own copy; those it knows are still shared.
    for (int i = 0; i < 1000; ++i) {
        QString text = QString::number(i);
        texts.share(text);
    }
    // 999 came last in the loop, as the 1002nd different text after the two names and 0 to 998, so
    // this holds for any limit below that. Had it been remembered, both copies would share.
    QString late = QString::number(999);
    QString lateAgain = QString::number(999);
    QString known = QString::fromLatin1("Finland");
    texts.share(late);
    texts.share(lateAgain);
    texts.share(known);
    EXPECT_EQ(lateAgain, late);
    EXPECT_FALSE(lateAgain.data_ptr().isSharedWith(late.data_ptr()));
    EXPECT_TRUE(known.data_ptr().isSharedWith(other.data_ptr()));
}
