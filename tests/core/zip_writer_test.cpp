/*
 * Builds archives in memory with ZipWriter and checks them from outside: a filled one through a
 * separate reader, an empty one byte by byte. The fixture puts the bytes in a temporary file
 * because the reader helpers take a path.
 */
#include "core/zip_writer.h"

#include "support/temp_dir_fixture.h"
#include "support/unzip_reader.h"

#include <QFile>
#include <QRandomGenerator>

using namespace mirvo;

namespace {

class ZipWriterTest : public test::TempDirFixture {
protected:
    QString write(const QByteArray &bytes)
    {
        const QString file = path("archive.zip");
        QFile out(file);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        // The path comes back even if opening failed, which is only recorded as a failure. QFile
        // closes on return, so the bytes are flushed before a reader opens the file.
        return file;
    }
};

TEST_F(ZipWriterTest, ArchiveOpensWithAnotherReaderAndKeepsEveryByte)
{
    QByteArray random(70000, '\0');
    // The fixed seed gives the same bytes on every run.
    QRandomGenerator generator(7);
    for (char &c : random)
        c = char(generator.bounded(256));
    const QByteArray text = QByteArray("2025-03-07 09:04:05.012  line of a log\r\n").repeated(5000);

    const QList<QPair<QString, QByteArray>> entries = {
        {"system_app.log", text}, // compresses well: deflated
        {"mirvo_heap_profile.txt", random}, // does not: stored
        {"empty.txt", QByteArray()},
        {QString::fromUtf8("журнал/ü.txt"), "utf-8 name\n"},
    };
    ZipWriter zip;
    for (const auto &[name, data] : entries)
        zip.add(name, data, QDateTime(QDate(2025, 3, 7), QTime(9, 4, 5)));
    const QByteArray bytes = zip.finish();
    ASSERT_FALSE(bytes.isEmpty());
    // The text is 40 bytes times 5000, so the bound is 20000 + 70000 + 1000 = 91000.
    EXPECT_LT(bytes.size(), text.size() / 10 + random.size() + 1000);

    const QString archive = write(bytes);
    EXPECT_TRUE(test::zipIntegrityOk(archive));
    QStringList names;
    for (const auto &entry : entries)
        names << entry.first;
    EXPECT_EQ(test::zipEntryNames(archive), names);
    for (const auto &[name, data] : entries)
        EXPECT_EQ(test::zipEntryData(archive, name), data) << name.toStdString();
}

TEST_F(ZipWriterTest, AnArchiveWithoutEntriesIsStillAnArchive)
{
    const QByteArray bytes = ZipWriter().finish();
    EXPECT_EQ(bytes, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

} // namespace
