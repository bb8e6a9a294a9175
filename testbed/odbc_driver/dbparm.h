// The ODBC connect string of a connection, taken from its DBMS parameters,
// and the passwords in it that no message of the driver may show.
#pragma once
#include <string>
#include <vector>

// The value of the item ConnectString (any case) of DBMS parameters such as
//   ConnectString='DRIVER=SQLite3;Database=/data/orders.db',Timeout=5
// Items are separated by commas; a value in ' or " ends at its closing
// quote, a doubled quote inside it stands for one; an unquoted value ends at
// the next comma. False when there is no such item, or its value is empty.
bool connectStringOf(const char* dbParm, std::string* connectString);

// The values of the keys PWD and PASSWORD (any case) of an ODBC connect
// string, KEY=value;... Items are separated by ';', a key is the text before
// its item's first '=' with the blanks around it left off. A value that
// opens with '{' right behind the '=' ends at its closing brace ("}}" inside
// stands for '}', a ';' inside belongs to it); blanks around a value without
// braces are not part of it.
std::vector<std::string> passwordsOf(const std::string& connectString);
