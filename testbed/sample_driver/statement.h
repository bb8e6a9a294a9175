// The statements the SAMPLE DBMS understands, read from their text. It is
// no SQL engine: it knows four shapes, keywords in any case, one table,
// conditions joined by AND that compare a column with a value:
//
//   SELECT * | column, ... FROM table [WHERE column = value [AND ...]]
//   INSERT INTO table (column, ...) VALUES (value, ...)
//   UPDATE table SET column = value, ... [WHERE ...]
//   DELETE FROM table [WHERE ...]
//
// A value is a quoted text ('it''s'), a number ([-]digits[.digits]), NULL,
// or ? for a value bound to the statement (the first ? takes the first
// bound value). A trailing ; is allowed.
#pragma once

#include <string>
#include <vector>

#include "testbed/sample_driver/database.h"

struct Operand {
    Literal literal;         // when parameter is -1
    int parameter = -1;      // the bound value's index, for a ?
};

struct ColumnOperand {
    std::string column;  // as written
    Operand value;
};

struct Statement {
    enum Kind { Select, Insert, Update, Delete } kind = Select;
    std::string table;                  // as written
    std::vector<std::string> columns;   // SELECT list (empty: *), INSERT columns
    std::vector<ColumnOperand> values;  // INSERT values (with their columns), UPDATE assignments
    std::vector<ColumnOperand> where;   // conditions, all of which a row meets
    int parameters = 0;                 // number of ?
};

// Reads the statement; fails with a message that shows where it stopped.
bool parseStatement(const char* text, Statement* statement, std::string* error);
