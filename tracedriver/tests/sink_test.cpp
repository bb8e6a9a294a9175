// The trace file: which file is chosen, the notice and error boxes, what a
// session does when the file or memory is missing, and appends that lose
// nothing when many sessions share one file.
#include <string>
#include <thread>

#include "tracedriver/records/commands.h"
#include "tracedriver/tests/harness.h"

namespace {

const char kEnabled[] = "Database Trace is Enabled.\nOutput will be written to file ";
const UINT kNoticeStyle = MB_OK | MB_ICONINFORMATION | MB_SYSTEMMODAL;
const UINT kErrorStyle = MB_OK | MB_ICONHAND | MB_SYSTEMMODAL;
const char kOpenFailed[] = "Error creating/opening the specified trace file.";

class Sink : public DriverTest {};

TEST_F(Sink, TheNoticeNamesTheFileBeforeItIsOpened) {
    DbiCallBlock* b = newBlock();
    b->runtimeHandle = 0xABCD;
    call(b, DBI_CONNECT);
    ASSERT_EQ(1u, boxes().size());
    EXPECT_EQ(kEnabled + tracePath(), boxes()[0].text);
    EXPECT_EQ("Database Trace", boxes()[0].caption);
    EXPECT_EQ(kNoticeStyle, boxes()[0].style);
    // The text buffer came from the runtime, exactly as large as the text.
    EXPECT_EQ(strlen(kEnabled) + tracePath().size() + 1, rtTestLastTextSize());
    EXPECT_EQ(0xABCDu, rtTestLastTextHandle());
    EXPECT_EQ(0, rtTestOutstandingTexts());
}

class QuietRequests : public DriverTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(QuietRequests, ShowNoNoticeButStillTheErrorBox) {
    DbiCallBlock* b = newBlock();
    call(b, GetParam());
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(0u, trace().find(banner()));

    setTracePath("C:\\no-such-folder\\deeper\\trace.log");
    DbiCallBlock* c = newBlock();
    call(c, GetParam());
    ASSERT_EQ(1u, boxes().size());
    EXPECT_EQ(kOpenFailed, boxes()[0].text);
    EXPECT_EQ("Error", boxes()[0].caption);
    EXPECT_EQ(kErrorStyle, boxes()[0].style);
}

// The codes of the request table that start a session without the notice box.
std::vector<int32_t> noNoticeCodes() {
    std::vector<int32_t> codes;
    for (const RequestCode& c : requestTable())
        if ((c.traceFlags & kNoNotice) != 0) codes.push_back(c.code);
    return codes;
}

INSTANTIATE_TEST_SUITE_P(Codes, QuietRequests, ::testing::ValuesIn(noNoticeCodes()));

TEST_F(Sink, EveryOtherCodeStartsItsSessionWithTheNotice) {
    std::vector<int32_t> codes = {0, -1, 18, 279};  // codes without a row too
    for (const RequestCode& c : requestTable())
        if ((c.traceFlags & kNoNotice) == 0) codes.push_back(c.code);
    for (int32_t code : codes) {
        const size_t shown = boxes().size();
        call(newBlock(), code);
        EXPECT_EQ(shown + 1, boxes().size()) << code;
    }
}

TEST_F(Sink, AFileThatCannotBeOpenedShowsBothBoxesAndTheRequestsStillRun) {
    const char* path = "C:\\no-such-folder\\deeper\\trace.log";
    setTracePath(path);
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    call(b, DBI_COMMIT);
    ASSERT_EQ(2u, boxes().size());
    EXPECT_EQ(std::string(kEnabled) + path, boxes()[0].text);
    EXPECT_EQ(kOpenFailed, boxes()[1].text);
    EXPECT_EQ("Error", boxes()[1].caption);
    EXPECT_EQ(kErrorStyle, boxes()[1].style);
    EXPECT_EQ((std::vector<int32_t>{DBI_CONNECT, DBI_COMMIT}), forwarded());
    EXPECT_EQ(0, b->errorCode);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path));
    shutdown(b);
    EXPECT_EQ(0, jkTestOutstanding());
}

TEST_F(Sink, AnExistingTraceKeepsItsContent) {
    HANDLE h = CreateFileA(tracePath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, "earlier run\r\n", 13, &n, nullptr);
    CloseHandle(h);
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    shutdown(b);
    EXPECT_EQ(0u, trace().find("earlier run\r\n" + banner()));
}

TEST_F(Sink, ARelativeNameIsUsedAsItStands) {
    // A name of this process's own: the runs for each code page share the
    // working folder.
    const std::string own = "relative-trace-name-" + std::to_string(GetCurrentProcessId()) + ".log";
    const char* name = own.c_str();
    DeleteFileA(name);
    setTracePath(name);
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    shutdown(b);
    EXPECT_EQ(std::string(kEnabled) + name, boxes()[0].text);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(name));
    DeleteFileA(name);
}

// The default file: qvtrace.log in the Windows directory, exactly one
// backslash between them.
std::string fakeWindowsDirectory;

UINT WINAPI fakeGetWindowsDirectoryA(LPSTR buffer, UINT size) {
    if (fakeWindowsDirectory.size() >= size) return (UINT)fakeWindowsDirectory.size() + 1;
    strcpy(buffer, fakeWindowsDirectory.c_str());
    return (UINT)fakeWindowsDirectory.size();
}

class DefaultFile : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        setTracePath(nullptr);
        real_ = patchImport("KERNEL32.dll", "GetWindowsDirectoryA", reinterpret_cast<void*>(fakeGetWindowsDirectoryA));
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        temp_ = temp;  // ends in a backslash
    }
    void TearDown() override {
        patchImport("KERNEL32.dll", "GetWindowsDirectoryA", real_);
        DriverTest::TearDown();
    }
    // Starts and ends a session; returns the path the notice named.
    std::string sessionPath() {
        DbiCallBlock* b = newBlock();
        call(b, DBI_CONNECT);
        shutdown(b);
        return boxes().empty() ? "" : boxes()[0].text.substr(strlen(kEnabled));
    }
    void* real_ = nullptr;
    std::string temp_;
};

TEST_F(DefaultFile, IsQvtraceLogInTheWindowsDirectory) {
    patchImport("KERNEL32.dll", "GetWindowsDirectoryA", real_);
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    EXPECT_EQ(std::string(windows) + "\\qvtrace.log", sessionPath());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((std::string(windows) + "\\qvtrace.log").c_str()));
}

TEST_F(DefaultFile, GetsNoSecondBackslash) {
    fakeWindowsDirectory = temp_;
    std::string path = temp_ + "qvtrace.log";
    DeleteFileA(path.c_str());
    EXPECT_EQ(path, sessionPath());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
    DeleteFileA(path.c_str());
}

TEST_F(DefaultFile, GetsABackslashBehindADoubleByteCharacterEndingIn5C) {
    if (GetACP() != 932) GTEST_SKIP() << "double-byte code page only";
    std::string folder = temp_ + "qvtrc\x83\x5C";  // the last character's trail byte is 0x5C
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    fakeWindowsDirectory = folder;
    std::string path = folder + "\\qvtrace.log";
    EXPECT_EQ(path, sessionPath());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
    DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(DefaultFile, ThatDoesNotFitIsAFileThatCannotBeOpened) {
    for (size_t length : {248u, 300u}) {  // 248 + "\\qvtrace.log" needs 261 bytes
        fakeWindowsDirectory = "C:\\" + std::string(length - 3, 'w');
        size_t shown = boxes().size();
        DbiCallBlock* b = newBlock();
        call(b, DBI_CONNECT);
        ASSERT_EQ(shown + 2, boxes().size()) << length;
        EXPECT_EQ(kEnabled, boxes()[shown].text);
        EXPECT_EQ(kOpenFailed, boxes()[shown + 1].text);
        EXPECT_EQ(DBI_CONNECT, forwarded().back());
        shutdown(b);
    }
}

// A configured name that does not fit the name buffer (260 bytes with its
// NUL) is a file that cannot be opened: both boxes, no file under the name
// cut short, and the session goes on untraced. One that just fits is used.
TEST_F(Sink, AConfiguredNameThatDoesNotFitIsAFileThatCannotBeOpened) {
    const std::string folder = tracePath().substr(0, tracePath().rfind('\\') + 1);
    for (size_t length : {259u, 260u, 261u, 400u}) {
        SCOPED_TRACE("a name of " + std::to_string(length) + " characters");
        const std::string path = folder + std::string(length - folder.size() - 4, 'n') + ".log";
        const std::string cut = path.substr(0, 259);
        ASSERT_EQ(length, path.size());
        DeleteFileA(path.c_str());
        DeleteFileA(cut.c_str());
        setTracePath(path.c_str());
        const size_t shown = boxes().size();
        const size_t forwardedBefore = forwarded().size();
        DbiCallBlock* b = newBlock();
        call(b, DBI_CONNECT);
        call(b, DBI_COMMIT);
        EXPECT_EQ(0, b->errorCode);
        EXPECT_EQ(forwardedBefore + 2, forwarded().size());
        if (length < 260) {
            ASSERT_EQ(shown + 1, boxes().size());
            EXPECT_EQ(kEnabled + path, boxes()[shown].text);
            shutdown(b);
            EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
        } else {
            ASSERT_EQ(shown + 2, boxes().size());
            EXPECT_EQ(kEnabled, boxes()[shown].text);
            EXPECT_EQ(kOpenFailed, boxes()[shown + 1].text);
            shutdown(b);
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(cut.c_str()));
        }
        EXPECT_EQ(0, jkTestOutstanding());
        DeleteFileA(path.c_str());
    }
}

// Running out of memory on the way: the session still starts and forwards.
TEST_F(Sink, NoMemoryForTheSinkMeansNoTraceAndNoBox) {
    planFaults(FaultMode::kOnce, 2, "heap");  // the session, then the sink
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    EXPECT_NE(nullptr, b->driverSlot);
    EXPECT_TRUE(boxes().empty());
    EXPECT_EQ(std::vector<int32_t>{DBI_CONNECT}, forwarded());
    EXPECT_EQ("", trace());
    shutdown(b);
    EXPECT_EQ(0, jkTestOutstanding());
}

TEST_F(Sink, NoMemoryForTheNamesCopyStillTracesToTheFile) {
    planFaults(FaultMode::kOnce, 3, "heap");  // the session, the sink, then the copy of the name
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    ASSERT_EQ(1u, boxes().size());
    EXPECT_EQ(kEnabled + tracePath(), boxes()[0].text);
    shutdown(b);
    EXPECT_EQ(0u, trace().find(banner()));
    EXPECT_EQ(0, jkTestOutstanding());
    EXPECT_EQ(0, jkTestBadReleases());
}

TEST_F(Sink, NoNoticeBufferFromTheRuntimeStillSaysTracingIsOn) {
    planFaults(FaultMode::kFromThereOn, 1, "rtAllocText");
    DbiCallBlock* b = newBlock();
    call(b, DBI_CONNECT);
    ASSERT_EQ(1u, boxes().size());
    EXPECT_EQ("Database Trace is Enabled.", boxes()[0].text);
    EXPECT_EQ("Database Trace", boxes()[0].caption);
    EXPECT_EQ(kNoticeStyle, boxes()[0].style);
    EXPECT_EQ(0u, trace().find(banner()));
    EXPECT_EQ(std::vector<int32_t>{DBI_CONNECT}, forwarded());
}

// Many sessions, on many threads, appending to one file: nothing is lost or
// overwritten. Each session starts quietly (no box) and writes requests of
// a known size.
TEST_F(Sink, SessionsOnManyThreadsLoseNoText) {
    scriptSetHandler(nullptr, nullptr);
    const int kThreads = 8;
    const int kRequests = 300;
    std::vector<DbiCallBlock*> blocks;
    for (int i = 0; i < kThreads; ++i) blocks.push_back(newBlock());
    std::vector<std::thread> threads;
    for (DbiCallBlock* b : blocks)
        threads.emplace_back([b] {
            b->command = DBI_CURSOR_CONNECT;
            driver().dispatcher(b);
            for (int r = 0; r < kRequests; ++r) {
                b->command = DBI_COMMIT;
                driver().dispatcher(b);
            }
            b->command = DBI_SHUTDOWN_INTERFACE;
            driver().dispatcher(b);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_TRUE(boxes().empty());

    // Each connection's lines are exactly its own, in order; a time that
    // another writer's text came before stands on a line of its own tag.
    const std::string all = trace();
    size_t expected = 0;
    for (DbiCallBlock* b : blocks) {
        std::vector<std::string> lines = {tag(b) + "OPEN CURSOR: (0 MilliSeconds)"};
        lines.insert(lines.end(), kRequests, tag(b) + "COMMIT: (0 MilliSeconds)");
        lines.push_back(tag(b) + "SHUTDOWN DATABASE INTERFACE: (0 MilliSeconds)");
        EXPECT_EQ(lines, connectionLines(all, tag(b)));
        for (const std::string& line : lines) expected += 2 + line.size();
        expected += banner().size();
    }
    EXPECT_EQ(expected, foldTimeLines(all).size());
    EXPECT_EQ(0, jkTestOutstanding());
}

}  // namespace
