// apppack's file writing when the disk fails it: a full disk (a short write
// with no error code, or the error codes for it) and other write errors are
// told in words and of the file the user named; the temporary file goes and
// an existing output stays as it was. WriteFile is replaced in this test
// program's own imports, where apppack's code is linked.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/support/iat_patch.h"
#include "testbed/support/process.h"
#include "tools/apppack/files.h"

namespace {

// How the replaced WriteFile fails: a short write reported as success, or a
// failure with this error code.
bool shortWrite = false;
DWORD failCode = 0;

BOOL WINAPI failingWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (shortWrite) {
        *written = size / 2;
        SetLastError(0);
        return TRUE;
    }
    *written = 0;
    SetLastError(failCode);
    return FALSE;
}

TEST(FilesTest, AFailedWriteIsToldInWordsAndLeavesTheOutputAsItWas) {
    std::string folder = scratchFolder("files");
    std::string path = folder + "out.exe";
    ASSERT_TRUE(writeText(path, "what was there"));
    std::vector<uint8_t> bytes(70000, 0x5A);
    struct Case {
        bool shortWrite;
        DWORD code;
        const char* words;
    } cases[] = {
        {true, 0, "disk full"},
        {false, ERROR_DISK_FULL, "disk full"},
        {false, ERROR_HANDLE_DISK_FULL, "disk full"},
        {false, ERROR_ACCESS_DENIED, "access denied"},
        {false, 1234, "system error 1234"},
    };
    void* real = patchImport(GetModuleHandleA(nullptr), "kernel32.dll", "WriteFile", (void*)failingWrite);
    ASSERT_NE(nullptr, real) << "this program does not import WriteFile";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        shortWrite = c.shortWrite;
        failCode = c.code;
        std::string error;
        EXPECT_FALSE(writeFileReplacing(path, bytes, &error));
        EXPECT_EQ("cannot write " + path + ": " + c.words, error);
        EXPECT_FALSE(fileExists(path + ".apppack-new"));
    }
    patchImport(GetModuleHandleA(nullptr), "kernel32.dll", "WriteFile", real);
    EXPECT_EQ("what was there", readText(path));

    // With WriteFile itself again, the same call puts the bytes in place.
    std::string error;
    ASSERT_TRUE(writeFileReplacing(path, bytes, &error)) << error;
    std::vector<uint8_t> got;
    ASSERT_TRUE(readBytes(path, &got));
    EXPECT_EQ(bytes, got);
}

}  // namespace
