// The speed test's history and source choice in the settings store, and the texts of a result.
#include "features/v41/speedtest41_controller/speedtest41_stores.h"

#include "core/app_paths.h"
#include "core/errors.h"
#include "core/json.h"
#include "data/settings_store.h"
#include "native/qstring_print.h"
#include "support/temp_dir_fixture.h"
#include "support/test_files.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace mirvo;
using namespace mirvo::test;

namespace {

// Results built here differ only in their second, which makes them easy to tell apart and to
// order. The second has to stay within 0 to 59, or QTime is invalid. Upload, ping, route and the
// direct figures are left unset, so a test that needs them sets them itself.
Speedtest41Result resultAt(int second)
{
    Speedtest41Result result;
    result.at = QDateTime(QDate(2026, 3, 1), QTime(10, 0, second), Qt::UTC);
    result.build = QStringLiteral("4.1.0 (41001)");
    result.node = QStringLiteral("node.example:443");
    result.down = 48.5;
    result.downStreams = 6;
    result.upStreams = 4;
    return result;
}

// Reads the raw settings value past the store classes, so a test sees what was really written and
// not what a loader makes of it.
std::optional<QString> stored(const char *key)
{
    return SettingsStore::instance().getString(QLatin1String(key));
}

class Speedtest41StoresTest : public TempDirFixture {
protected:
    QStringList log;
    // The callback writes to log through this, so it must not outlive the fixture. The history
    // objects that hold it are locals of a test body and are gone before the fixture is.
    std::function<void(const QString &)> logger()
    {
        return [this](const QString &line) { log.append(line); };
    }
};

} // namespace

TEST_F(Speedtest41StoresTest, HistoryGrowsFromNothingAndKeepsTheNewestTwenty)
{
    PrefsSpeedtest41Store store;
    EXPECT_TRUE(store.load().isEmpty());

    Speedtest41History history(store, logger());
    history.add(resultAt(0));
    // A missing value turns into an empty text, which does not parse, so the assertion below
    // reports it before anything is dereferenced.
    const std::optional<Json> first = parseJson(stored(kSpeedtest41HistoryKey).value_or(QString()));
    ASSERT_TRUE(first && first->is_array());
    EXPECT_EQ(first->size(), 1u);

    // Together with resultAt(0) this makes 21 results, one more than the limit, so exactly one has
    // to go: the entry with second 0.
    for (int i = 1; i <= 20; ++i)
        history.add(resultAt(i));
    // A new store object reads the list back, so the check covers what was saved and not what
    // history still holds in memory.
    const QList<Speedtest41Result> back = PrefsSpeedtest41Store().load();
    ASSERT_EQ(back.size(), 20);
    EXPECT_EQ(back.first(), resultAt(20)) << "newest first";
    EXPECT_EQ(back.last(), resultAt(1)) << "the oldest one was pushed out";
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(Speedtest41StoresTest, AnUnreadableHistoryIsSetAsideAsItWas)
{
    // The first value is valid JSON but no list, the second is cut off in the middle. Both load as
    // empty, and the raw text is copied unchanged to the backup key. The second round also shows
    // that a later copy replaces an earlier one.
    for (const QString &value : {QStringLiteral("{}"), QStringLiteral("[{\"at\":")}) {
        SettingsStore::instance().setString(QLatin1String(kSpeedtest41HistoryKey), value);
        EXPECT_TRUE(PrefsSpeedtest41Store().load().isEmpty());
        EXPECT_EQ(stored(kSpeedtest41HistoryBackupKey), value);
        EXPECT_EQ(stored(kSpeedtest41HistoryKey), value) << "left in place until the next save";
    }
}

TEST_F(Speedtest41StoresTest, WhenTheCopyIsNotConfirmedTheStoredValueIsNeverOverwritten)
{
    // A journal that cannot be opened: the store keeps reading but confirms no write.
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    // The stored "{}" is not a list, so loading has to copy it aside first, and that copy is the
    // write which cannot be confirmed here.
    writeFile(file, R"({"speedtest41_history_v1":"{}"})");
    // This short-lived store exists only to tell the journal's path. The link has to be in place
    // before the stores under test do their work.
    const QString journal = SettingsStore(file).journalPath();
    ASSERT_TRUE(QFile::link(path("nowhere/journal"), journal));

    PrefsSpeedtest41Store store;
    // The failure is thrown and not returned as an empty list, because an empty list would tell
    // the caller that overwriting the key loses nothing.
    EXPECT_THROW(store.load(), FileSystemException);

    Speedtest41History history(store, logger());
    EXPECT_FALSE(history.load());
    // add() tries the load once more before it saves. That explains the log below: one read
    // failure from load(), a second from add(), then the refusal to write. The direct store.load()
    // above logs nothing, since only history has the logger.
    history.add(resultAt(1));
    EXPECT_EQ(history.results().size(), 1) << "the new result stays in memory";
    EXPECT_EQ(log, QStringList({"спидтест: историю не удалось прочитать (FileSystemException)",
                       "спидтест: историю не удалось прочитать (FileSystemException)",
                       "спидтест: историю не перезаписываю — прежняя не прочитана"}));
    QFile::remove(journal);
    // A new store on the same file shows what is really on disk once the journal path is free
    // again: the old value is intact and no backup was half made.
    SettingsStore fresh(file);
    EXPECT_EQ(fresh.getString(QLatin1String(kSpeedtest41HistoryKey)), "{}");
    EXPECT_FALSE(fresh.contains(QLatin1String(kSpeedtest41HistoryBackupKey)));
}

TEST(Speedtest41ResultTest, EntriesOfAStoredList)
{
    // Eight entries, three survivors: the first, fifth and sixth. The others fall for a missing
    // "down", a date that does not parse, a "ds" given as text, a "country" given as a number, and
    // not being an object at all. One bad entry does not cost its neighbours.
    const Json list = Json::parse(R"([
        {"at":"2026-03-01T10:00:00.000Z","build":"b","node":"n:1","down":10,"up":null,"ping":null,"ds":6,"us":4},
        {"at":"2026-03-01T10:00:01Z","node":"n:1","up":2},
        {"at":"yesterday","node":"n:1","down":1},
        {"at":"2026-03-01T10:00:02Z","node":"n:1","down":1,"ds":"6"},
        {"at":"2026-03-01T13:00:03+03:00","node":"n:1","down":1.25,"ping":12.5,"tr":"tunnel"},
        {"at":"2026-03-01T10:00:04Z","build":41,"down":1,"tr":"bypass","dd":3,"dp":7.4,"dsrc":"Cloudflare"},
        {"at":"2026-03-01T10:00:05Z","down":1,"country":5},
        "not an entry"
    ])");
    const QList<Speedtest41Result> results = speedtest41ParseHistory(list);
    ASSERT_EQ(results.size(), 3);

    EXPECT_EQ(results[0].downStreams, 6);
    EXPECT_FALSE(results[0].up.has_value());
    EXPECT_FALSE(results[0].ping.has_value());

    // The offset is applied on reading: 13:00:03 at +03:00 is 10:00:03 UTC.
    EXPECT_EQ(results[1].at, QDateTime(QDate(2026, 3, 1), QTime(10, 0, 3), Qt::UTC));
    EXPECT_EQ(results[1].downStreams, 0) << "no \"ds\" reads 0";
    EXPECT_EQ(results[1].ping, 13) << "halves away from zero";
    EXPECT_FALSE(results[1].route.has_value()) << "\"tunnel\" is kept as no route";
    EXPECT_EQ(results[1].build, "");

    EXPECT_EQ(results[2].route, Speedtest41Route::bypass);
    // A numeric build is turned into text, while a textual "ds" is not turned into a number and
    // rejects its entry. The sixth entry also shows that "node" may be missing.
    EXPECT_EQ(results[2].build, "41");
    EXPECT_EQ(results[2].directDown, 3.0);
    // A fractional ping is rounded to whole milliseconds, 7.4 to 7, while the direct download
    // speed stays a floating-point number.
    EXPECT_EQ(results[2].directPing, 7);
    EXPECT_EQ(results[2].directSource, "Cloudflare");
}

TEST(Speedtest41ResultTest, JsonFormAndRoundTrip)
{
    // The tunnel route leaves no "tr" key in the text, as it is the case an entry without a route
    // stands for. Missing "up" and "ping" are written as null, whereas the other unset fields are
    // left out.
    Speedtest41Result bare = resultAt(7);
    bare.route = Speedtest41Route::tunnel;
    EXPECT_EQ(jsonCompact(bare.toJson()),
        R"j({"at":"2026-03-01T10:00:07.000Z","build":"4.1.0 (41001)","node":"node.example:443","down":48.5,)j"
        R"j("up":null,"ping":null,"ds":6,"us":4})j");

    Speedtest41Result full = resultAt(8);
    full.route = Speedtest41Route::unknown;
    full.name = QStringLiteral("Frankfurt");
    full.up = 12.25;
    full.ping = 31;
    full.country = QStringLiteral("Germany");
    full.source = QStringLiteral("Яндекс");
    full.directSource = QStringLiteral("Cloudflare");
    full.directDown = 300;
    full.directUp = 90.5;
    full.directPing = 9;
    // The compact text is compared whole, so key order counts, and so does 300 being written as
    // 300.0 because speeds are doubles.
    EXPECT_EQ(jsonCompact(full.toJson()),
        R"j({"at":"2026-03-01T10:00:08.000Z","build":"4.1.0 (41001)","node":"node.example:443","down":48.5,)j"
        R"j("up":12.25,"ping":31,"ds":6,"us":4,"country":"Germany","name":"Frankfurt","src":"Яндекс",)j"
        R"j("dsrc":"Cloudflare","dd":300.0,"du":90.5,"dp":9,"tr":"unknown"})j");
    EXPECT_EQ(Speedtest41Result::fromJson(full.toJson()), full);
    // Without this reset the round trip would fail: a tunnel route is not written, so it reads
    // back as no route and the two results would differ.
    bare.route.reset();
    EXPECT_EQ(Speedtest41Result::fromJson(bare.toJson()), bare);
}

TEST_F(Speedtest41StoresTest, SourceChoice)
{
    PrefsSpeedtest41Settings settings;
    EXPECT_EQ(settings.loadSource(), Speedtest41SourceKind::cloudflare) << "nothing stored";
    settings.saveSource(Speedtest41SourceKind::yandex);
    EXPECT_EQ(stored(kSpeedtest41SourceKey), "yandex");
    EXPECT_EQ(settings.loadSource(), Speedtest41SourceKind::yandex);
    // A name that matches no known source falls back to cloudflare, the same as nothing stored, so
    // a stale or damaged setting cannot stop the test from having a source.
    SettingsStore::instance().setString(QLatin1String(kSpeedtest41SourceKey), QStringLiteral("foo"));
    EXPECT_EQ(settings.loadSource(), Speedtest41SourceKind::cloudflare);
    SettingsStore::instance().setInt(QLatin1String(kSpeedtest41SourceKey), 1);
    EXPECT_EQ(settings.loadSource(), Speedtest41SourceKind::cloudflare) << "a value of another type";
}

TEST(Speedtest41ResultTest, MbpsAndTheLogLine)
{
    // The number of decimals is chosen from the unrounded speed. 99.96 is below 100, so it keeps
    // one decimal and reads "100.0", while 100.2 is past the limit and reads "100". 100.5 rounds
    // up to "101".
    const QList<std::pair<double, QString>> cases {
        {99.96, "100.0"}, {100.2, "100"}, {0, "0.0"}, {100.5, "101"}, {12.34, "12.3"}, {99.94, "99.9"}};
    for (const auto &[mbps, text] : cases)
        EXPECT_EQ(speedtest41FormatMbps(mbps), text) << mbps;

    Speedtest41Result result = resultAt(0);
    // Unset figures show as a dash, and the direct part and the source part are left out entirely
    // when nothing is set for them.
    EXPECT_EQ(speedtest41BundleLine(result),
        "спидтест: узел node.example:443 ↓ 48.5 ↑ — пинг — мс версия 4.1.0 (41001)");
    result.up = 120.4;
    result.ping = 40;
    result.directDown = 99.96;
    result.directPing = 8;
    result.source = QStringLiteral("Яндекс");
    result.directSource = QStringLiteral("Cloudflare");
    // A direct figure brings in the whole direct part, with a dash for the upload it lacks. The
    // two sources are joined by a slash, and 120.4 loses its decimal because it is past 100.
    EXPECT_EQ(speedtest41BundleLine(result),
        "спидтест: узел node.example:443 ↓ 48.5 ↑ 120 пинг 40 мс; напрямую ↓ 100.0 ↑ — пинг 8 мс "
        "источник Яндекс/Cloudflare версия 4.1.0 (41001)");
}
