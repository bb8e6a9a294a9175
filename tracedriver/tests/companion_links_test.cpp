// What may stand at the companion's name before any writer comes, put there
// from the host's side: a link to /dev/zero (a mapping that no two
// processes share), to a file of the user's, to nothing, to the trace file
// itself, or a second name of the trace file. The writers use none of them
// as a companion and change none of them, and they still keep apart:
// nothing of anyone is lost.
#include <string>
#include <vector>

#include "testbed/support/host_command.h"
#include "testbed/support/unix_path.h"
#include "tracedriver/tests/shared_writers.h"

namespace {

enum class Link { kDevZero, kUserFile, kDangling, kTraceFile, kHardLink };

struct LinkCase {
    const char* name;
    Link link;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CompanionLinks : public SharedWriters, public ::testing::WithParamInterface<LinkCase> {
protected:
    // The links go from the host's side: a link whose target is missing or
    // no file is not always one that Windows can remove.
    void TearDown() override {
        for (const std::string& name : companionPathsOf(tracePath())) runOnHost("rm -f " + hostQuoted(name));
        SharedWriters::TearDown();
    }
    // A symbolic link at each of the companion's names to target (a host path).
    static void linkAll(const std::vector<std::string>& names, const std::string& target) {
        for (const std::string& name : names)
            ASSERT_TRUE(runOnHost("ln -s '" + target + "' " + hostQuoted(name))) << name;
    }
    // Each of the names is still a link to target.
    static void expectLinks(const std::vector<std::string>& names, const std::string& target) {
        for (const std::string& name : names) {
            std::string out;
            EXPECT_TRUE(runOnHost("readlink " + hostQuoted(name), &out)) << name;
            EXPECT_EQ(target + "\n", out) << name;
        }
    }
};

TEST_P(CompanionLinks, AreLeftAloneAndTheWritersStillKeepApart) {
    const int kProcesses = 4, kThreads = 2, kRequests = 300;
    const Link link = GetParam().link;
    // The trace file is there before the writers, with text of its own.
    const std::string before = "text before the writers came\r\n";
    ASSERT_TRUE(writeText(tracePath(), before));
    const std::vector<std::string> names = companionPathsOf(tracePath());
    ASSERT_FALSE(names.empty());
    const std::string scratch = scratchFolder("links");
    const std::string userFile = scratch + "user-data.bin", missing = scratch + "missing-target";
    std::vector<uint8_t> userData;
    for (int i = 0; i < 96; ++i) userData.push_back((uint8_t)(i * 37 + 11));
    std::string target;
    switch (link) {
        case Link::kDevZero: target = "/dev/zero"; break;
        case Link::kUserFile:
            ASSERT_TRUE(writeBytes(userFile, userData));
            target = unixPathOf(userFile);
            break;
        case Link::kDangling:
            DeleteFileA(missing.c_str());
            target = unixPathOf(missing);
            break;
        case Link::kTraceFile: target = unixPathOf(tracePath()); break;
        case Link::kHardLink:
            for (const std::string& name : names)
                ASSERT_TRUE(CreateHardLinkA(name.c_str(), tracePath().c_str(), nullptr)) << GetLastError();
            break;
    }
    if (!target.empty()) linkAll(names, target);

    WriterOptions o;
    o.threads = kThreads;
    o.requests = kRequests;
    runWritersAtOnce(0, kProcesses, o, before.size());
    // The trace file written only at its end: its first bytes as they were.
    EXPECT_EQ(0u, trace().find(before));
    expectWhole(writerTags(0, kProcesses, kThreads), kRequests, before.size());
    if (!target.empty()) expectLinks(names, target);
    if (link == Link::kUserFile) {
        std::vector<uint8_t> after;
        EXPECT_TRUE(readBytes(userFile, &after));
        EXPECT_TRUE(userData == after) << "the user's file was changed";
    }
    if (link == Link::kDangling) {
        EXPECT_FALSE(fileExists(missing)) << "the link's target was created";
    }
    if (link == Link::kHardLink) {
        for (const std::string& name : names) EXPECT_EQ(trace(), readText(name)) << "no longer the trace file";
    }
}

INSTANTIATE_TEST_SUITE_P(AtTheCompanionsName, CompanionLinks,
                         ::testing::Values(LinkCase{"ToDevZero", Link::kDevZero},
                                           LinkCase{"ToAFileOfTheUsers", Link::kUserFile},
                                           LinkCase{"ToNothing", Link::kDangling},
                                           LinkCase{"ToTheTraceFile", Link::kTraceFile},
                                           LinkCase{"HardToTheTraceFile", Link::kHardLink}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

}  // namespace
