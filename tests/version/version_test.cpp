// Every module we ship carries its version resource: the one version of the
// build as file and product version, its own description and file name, our
// product name, and whether it is a program or a DLL. Read back from the
// built files, the packed launcher included, as Windows reads them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testbed/support/process.h"
#include "qv_version.h"

namespace {

// Checks the version resources of the built modules against the constants in qv_version.h and a
// table of expected names and types. For each table row the test loads the module's whole resource
// into a buffer, then queries the fixed block, the translation entry and the strings from it. The
// pointers those queries return point into that buffer, so it has to outlive them.
struct Module {
    const char* path;  // from the build's bin folder
    const char* fileName;
    const char* description;
    DWORD fileType;
};

// The launcher is listed twice because it is built into both bin and lib. The two paths differ,
// but the original file name in the resource has to be the same.
const Module kModules[] = {
    {"QVTRC90.dll", "QVTRC90.dll", "Database-interface trace driver", VFT_DLL},
    {"appstub.exe", "appstub.exe", "Application launcher", VFT_APP},
    {"..\\lib\\appstub.exe", "appstub.exe", "Application launcher", VFT_APP},
    {"apppack.exe", "apppack.exe", "Application packer and inspector", VFT_APP},
    {"tracereport.exe", "tracereport.exe", "Trace file report", VFT_APP},
};

std::string stringValue(const std::vector<char>& info, const char* name) {
    char* value = nullptr;
    UINT length = 0;
    // 040904B0 is the language and code page in hex: 0409 for US English, 04B0 for Unicode. A
    // string stored under another pair counts as missing.
    std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) || value == nullptr)
        return "(missing)";
    // The reported length can include the closing NUL, so strnlen cuts there and never reads
    // beyond the length.
    return std::string(value, strnlen(value, length));
}

TEST(VersionTest, TheBuildsVersionIsTheProjects) {
    // The project's version has one part fewer than the resource's: 1.2.3 has to appear as
    // 1.2.3.0.
    EXPECT_EQ(std::string(PROJECT_VERSION_TEXT) + ".0", QV_VERSION_TEXT);
}

TEST(VersionTest, EveryShippedModuleCarriesItsVersionResource) {
    for (const Module& m : kModules) {
        SCOPED_TRACE(m.path);
        std::string path = programFolder() + m.path;
        DWORD ignored = 0;
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
        // A failed ASSERT ends the whole test, so modules later in the table are then not checked.
        ASSERT_NE(0u, size) << "no version resource, error " << GetLastError();
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
        ASSERT_EQ(sizeof(VS_FIXEDFILEINFO), fixedSize);
        EXPECT_EQ(0xFEEF04BDu, fixed->dwSignature);
        // Two 16-bit parts share each DWORD, the first in the high half: 2 and 5 give 0x00020005.
        const DWORD ms = (QV_VERSION_MAJOR << 16) | QV_VERSION_MINOR;
        const DWORD ls = (QV_VERSION_PATCH << 16) | QV_VERSION_BUILD;
        EXPECT_EQ(ms, fixed->dwFileVersionMS);
        EXPECT_EQ(ls, fixed->dwFileVersionLS);
        EXPECT_EQ(ms, fixed->dwProductVersionMS);
        EXPECT_EQ(ls, fixed->dwProductVersionLS);
        EXPECT_EQ(m.fileType, fixed->dwFileType);
        EXPECT_EQ(DWORD(VOS_NT_WINDOWS32), fixed->dwFileOS);
        // Only flags that the mask declares valid count, and none of them, such as debug or
        // prerelease, may be set.
        EXPECT_EQ(0u, fixed->dwFileFlags & fixed->dwFileFlagsMask);

        DWORD* translation = nullptr;
        UINT translationSize = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                   &translationSize));
        // Four bytes are one language and code page pair, so the module must declare exactly one
        // translation.
        ASSERT_EQ(4u, translationSize);
        // The language is the low word, so the number reads in the opposite order to the 040904B0
        // of the string key.
        EXPECT_EQ(0x04B00409u, *translation);  // US English, Unicode

        EXPECT_EQ(m.description, stringValue(info, "FileDescription"));
        EXPECT_EQ(QV_PRODUCT_NAME, stringValue(info, "ProductName"));
        EXPECT_EQ(QV_VERSION_TEXT, stringValue(info, "FileVersion"));
        EXPECT_EQ(QV_VERSION_TEXT, stringValue(info, "ProductVersion"));
        EXPECT_EQ(m.fileName, stringValue(info, "OriginalFilename"));
    }
}

}  // namespace
