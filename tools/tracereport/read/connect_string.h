// The engine and database named in a connect record's DBMS parameters.
#pragma once
#include <string>
#include <string_view>

namespace tracereport {

// The DRIVER and Database of the connect string in DBMS parameters such as
// ConnectString='DRIVER={PostgreSQL ANSI};Server=h;Database=sales',Timeout=5
// (braces taken off; a masked value is not a name). Leaves what it does not
// find as it was.
void readConnectString(std::string_view parameters, std::string& driver, std::string& database);

}  // namespace tracereport
