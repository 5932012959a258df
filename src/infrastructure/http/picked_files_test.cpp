#include "infrastructure/http/picked_files.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/test_support/temp_dir.hpp"

namespace brevane_lib::infrastructure::http {
namespace {

namespace fs = std::filesystem;
using platform::test_support::TempDir;

struct Files {
    TempDir dir;
    fs::path record = dir.path() / "picked-files.json";
    fs::path make(const std::string& name, const std::string& text = "x") {
        fs::path p = dir.path() / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

TEST(PickedFiles, OnlyAChosenFileIsReadAndAnotherSpellingOfItIsTheSameFile) {
    Files f;
    auto chosen = f.make("data/upload.txt");
    auto other = f.make("data/other.txt");
    PickedFiles picked(f.record, "machine-a");
    EXPECT_FALSE(picked.allowed(chosen.string()));
    ASSERT_TRUE(picked.allow({chosen.string()}));
    EXPECT_TRUE(picked.allowed(chosen.string()));
    EXPECT_TRUE(picked.allowed((f.dir.path() / "data/./sub/../upload.txt").string()));
    EXPECT_FALSE(picked.allowed(other.string()));
    EXPECT_FALSE(picked.allowed(""));
    EXPECT_EQ(picked.refused({other.string(), chosen.string(), "/nowhere/key.pem"}),
              (std::vector<std::string>{other.string(), "/nowhere/key.pem"}));

    // A link to the chosen file is that file; a link swapped in where the
    // chosen file was points elsewhere and is not.
    fs::create_symlink(chosen, f.dir.path() / "data/alias.txt");
    EXPECT_TRUE(picked.allowed((f.dir.path() / "data/alias.txt").string()));
    fs::remove(chosen);
    fs::create_symlink(other, chosen);
    EXPECT_FALSE(picked.allowed(chosen.string()));
}

TEST(PickedFiles, TheRecordOutlivesTheRunOnThisMachineOnly) {
    Files f;
    auto chosen = f.make("upload.bin");
    {
        PickedFiles picked(f.record, "machine-a");
        ASSERT_TRUE(picked.allow({chosen.string()}));
    }
    struct stat st {};
    ASSERT_EQ(::stat(f.record.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(PickedFiles(f.record, "machine-a").allowed(chosen.string()));
    // The same data folder carried to another machine.
    EXPECT_FALSE(PickedFiles(f.record, "machine-b").allowed(chosen.string()));
    // Without a record file (no data folder) nothing is written or kept.
    PickedFiles in_memory({}, "machine-a");
    ASSERT_TRUE(in_memory.allow({chosen.string()}));
    EXPECT_TRUE(in_memory.allowed(chosen.string()));
}

TEST(PickedFiles, AnUnreadableRecordAllowsNothingAndAFailedWriteChangesNothing) {
    Files f;
    auto chosen = f.make("upload.bin");
    const std::vector<std::string> unreadable = {"not json", "[]", R"({"machine":"machine-a","paths":"/x"})",
                                                 R"({"paths":[")" + chosen.string() + R"("]})"};
    for (const auto& text : unreadable) {
        std::ofstream(f.record) << text;
        EXPECT_FALSE(PickedFiles(f.record, "machine-a").allowed(chosen.string())) << text;
    }
    PickedFiles nowhere(f.dir.path() / "missing-folder" / "picked-files.json", "machine-a");
    auto r = nowhere.allow({chosen.string()});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("could not write"), std::string::npos) << r.error();
    EXPECT_FALSE(nowhere.allowed(chosen.string()));
}

TEST(PickedFiles, TheFormFilesASendWouldRead) {
    std::vector<FormDataPart> parts = {
        {"a", "file", std::nullopt, std::string("/p/a")},
        {"  ", "file", std::nullopt, std::string("/p/blank-key")},
        {"b", "File", std::nullopt, std::string("/p/text-part")},
        {"c", "text", std::string("v"), std::string("/p/text")},
        {"d", "file", std::nullopt, std::string("")},
        {"e", "file", std::nullopt, std::nullopt},
        {"f", "file", std::nullopt, std::string("/p/a")},
        {" g ", "file", std::nullopt, std::string("/p/g")},
    };
    EXPECT_EQ(form_file_paths(parts), (std::vector<std::string>{"/p/a", "/p/g"}));
    EXPECT_EQ(unpicked_files_error({"/p/a", "/p/\"q\""}), std::string(kUnpickedFilesError) + R"(["/p/a","/p/\"q\""])");
}

}  // namespace
}  // namespace brevane_lib::infrastructure::http
