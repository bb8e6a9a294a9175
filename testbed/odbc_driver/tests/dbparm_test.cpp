// The connect string taken out of a connection's DBMS parameters, and the
// passwords of a connect string that the driver's messages never show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testbed/odbc_driver/dbparm.h"

namespace {

// When found is false, connectString is not compared.
struct ConnectStringCase {
    const char* dbParm;
    bool found;
    const char* connectString;
};

TEST(DbParm, TheConnectStringIsTheValueOfItsItem) {
    // The item's name matches whole and in either case, so "ConnectStrings" and "MyConnectString"
    // do not count. A doubled quote inside the value stands for one, an unclosed value runs to the
    // end, and an empty value is treated like a missing item.
    const ConnectStringCase cases[] = {
        {"ConnectString='DRIVER=SQLite3;Database=/d/o.db'", true, "DRIVER=SQLite3;Database=/d/o.db"},
        {"Timeout=5, connectstring = \"DSN=x;UID=a\" ,Other=1", true, "DSN=x;UID=a"},
        {"ConnectString='DRIVER={PostgreSQL ANSI};Server=h;PWD=it''s'", true,
         "DRIVER={PostgreSQL ANSI};Server=h;PWD=it's"},
        {"ConnectString=DSN=plain,Timeout=5", true, "DSN=plain"},
        {"ConnectString='DSN=unclosed", true, "DSN=unclosed"},
        {"ConnectStrings='DSN=x'", false, ""},
        {"MyConnectString='DSN=x'", false, ""},
        {"ConnectString=''", false, ""},
        {"ConnectString", false, ""},
        {"", false, ""},
    };
    for (const ConnectStringCase& c : cases) {
        SCOPED_TRACE(c.dbParm);
        std::string connect;
        EXPECT_EQ(c.found, connectStringOf(c.dbParm, &connect));
        if (c.found) {
            EXPECT_EQ(c.connectString, connect);
        }
    }
    std::string connect;
    // DBMS parameters that are null count as having no connect string.
    EXPECT_FALSE(connectStringOf(nullptr, &connect));
}

struct PasswordCase {
    const char* connectString;
    std::vector<std::string> passwords;
};

TEST(DbParm, ThePasswordsOfAConnectStringAreFound) {
    // In a braced value a doubled closing brace stands for one and a single one ends it:
    // {a}}b;c}}} gives a}b;c}. What follows the end up to the next semicolon is dropped, so {a}x
    // gives a. Empty passwords are left out.
    const PasswordCase cases[] = {
        {"DRIVER=SQLite3;Database=/d/o.db", {}},
        {"DSN=x;UID=ann;PWD=s3cret", {"s3cret"}},
        {"DSN=x;pwd=a;Password = b ;UID=c", {"a", "b"}},
        {"DRIVER={PostgreSQL ANSI};PWD={x;y=z};Server=h", {"x;y=z"}},
        {"PWD=;UID=ann", {}},
        {"PWDX=no;XPWD=no", {}},
        {"PWD={a}}b;c}}};UID=x", {"a}b;c}"}},
        {"PWD={a}x;PASSWORD={b", {"a", "b"}},
        {"DRIVER;PWD=s3cret", {"s3cret"}},
        {"UID=x;PWD", {}},
    };
    for (const PasswordCase& c : cases) {
        SCOPED_TRACE(c.connectString);
        // Comparing whole vectors checks the order and the number of passwords too.
        EXPECT_EQ(c.passwords, passwordsOf(c.connectString));
    }
}

}  // namespace
