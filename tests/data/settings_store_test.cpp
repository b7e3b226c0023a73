#include "data/settings_store.h"

#include "support/temp_dir_fixture.h"

#include <QFile>

using namespace mirvo;

namespace {

class SettingsStoreTest : public test::TempDirFixture { };

TEST_F(SettingsStoreTest, KeepsEveryTypeAcrossARestart)
{
    {
        SettingsStore &s = SettingsStore::instance();
        EXPECT_TRUE(s.setBool("b", true));
        EXPECT_TRUE(s.setInt("i", 1LL << 40));
        EXPECT_TRUE(s.setDouble("d", 1.0));
        EXPECT_TRUE(s.setString("s", QStringLiteral("ünï")));
        EXPECT_TRUE(s.setStringList("l", {}));
        EXPECT_TRUE(s.setStringList("l2", {"a", "b"}));
    }
    SettingsStore fresh(AppPaths::supportFile(SettingsStore::fileName()));
    EXPECT_EQ(fresh.getBool("b"), true);
    EXPECT_EQ(fresh.getInt("i"), 1LL << 40);
    EXPECT_EQ(fresh.getDouble("d"), 1.0); // 1.0 stays a double, not an int
    EXPECT_EQ(fresh.getString("s"), QStringLiteral("ünï"));
    EXPECT_EQ(fresh.getStringList("l"), QStringList());
    EXPECT_EQ(fresh.getStringList("l2"), QStringList({"a", "b"}));
    EXPECT_FALSE(fresh.getInt("absent").has_value());
}

TEST_F(SettingsStoreTest, WrongTypeFailsTheReadAndNothingConverts)
{
    SettingsStore &s = SettingsStore::instance();
    s.setInt("k", 1);
    EXPECT_THROW(s.getBool("k"), SettingsTypeError);
    EXPECT_THROW(s.getDouble("k"), SettingsTypeError);
    EXPECT_THROW(s.getString("k"), SettingsTypeError);
    s.setDouble("d", 2.5);
    EXPECT_THROW(s.getInt("d"), SettingsTypeError);
    EXPECT_FALSE(s.setDouble("d", std::nan("")));
    EXPECT_EQ(s.getDouble("d"), 2.5);
}

TEST_F(SettingsStoreTest, RemoveWritesThroughAndAbsentRemovalSucceeds)
{
    SettingsStore &s = SettingsStore::instance();
    s.setString("a", "x");
    EXPECT_TRUE(s.remove("a"));
    EXPECT_TRUE(s.remove("never"));
    SettingsStore fresh(s.filePath());
    EXPECT_FALSE(fresh.contains("a"));
}

TEST_F(SettingsStoreTest, DamagedFileIsSetAsideNotOverwritten)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    SettingsStore s(file);
    EXPECT_TRUE(s.keys().isEmpty());
    EXPECT_TRUE(QFile::exists(file + ".corrupt"));
    s.setBool("x", true);
    QFile aside(file + ".corrupt");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{not json"));
}

TEST_F(SettingsStoreTest, ValuesOfUnknownShapeAreSkippedOnLoad)
{
    const QString file = AppPaths::supportFile(SettingsStore::fileName());
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"ok":3,"obj":{"a":1},"mixed":["a",1],"nul":null})");
    f.close();
    SettingsStore s(file);
    EXPECT_EQ(s.keys(), QStringList({"ok"}));
}

} // namespace
