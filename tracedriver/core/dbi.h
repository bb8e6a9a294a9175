// The binary interface between the application runtime (QVVM90), its heap
// library (libjkorheap), the database-interface drivers and our two modules.
//
// Everything here is fixed by the runtime: the packed call block and the
// records hanging off it (offsets checked at compile time below), the type
// and request codes, the calling convention of every entry, and the services
// the runtime and the heap library export by ordinal.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "tracedriver/core/heap_library.h"

// ---------------------------------------------------------------------------
// Records exchanged with the runtime. Packed, little-endian; bytes that the
// trace driver never touches are kept as opaque filler.
// ---------------------------------------------------------------------------
#pragma pack(push, 1)

struct DbiListNode {
    uint8_t reserved0[4];
    DbiListNode* next;
    void* item;
};

struct DbiList {
    DbiListNode* head;
    DbiListNode* tail;
    DbiListNode* cursor;  // moved by whoever walks the list
    uint8_t reserved12[8];
    int32_t count;  // 0 means empty
};

struct DbiColumnDesc {
    char* name;
    int32_t objectId;
    uint8_t reserved8[4];
    char* dsnType;
    int32_t length;
    uint32_t dbmsType;
    int32_t valueType;
    uint32_t columnType;
    uint32_t scale;
    uint8_t reserved36[68];
    void* value;
    int32_t* indicator;
    uint8_t reserved112[10];
    uint32_t precision;
};

struct DbiBindColumn {
    void* value;
    int32_t* indicator;
    int32_t length;
    int32_t valueType;
    uint8_t reserved16[52];
};

struct DbiInputParm {
    void* value;
    int32_t nullFlag;  // negative: the parameter is NULL
    int32_t length;
    uint8_t reserved12[4];
    int32_t valueType;
    uint8_t reserved20[4];
    char id[1];  // inline, NUL-terminated; runs on past this declaration
};

struct DbiProcArg {
    uint8_t reserved0[16];
    int32_t valueType;
    uint8_t reserved20[20];
    int16_t byReference;
    int16_t isArray;
};

struct DbiConnectParms {
    uint8_t reserved0[4];
    char* dbms;
    char* serverName;
    char* logId;
    uint8_t reserved16[4];
    char* database;
    char* userId;
    uint8_t reserved28[14];
    char* lock;
    char* dbParm;
};

struct DbiTableOwner {
    char tableName[258];
    char ownerName[1];  // inline, NUL-terminated; runs on past this declaration
};

struct DbiNameRef {
    char* name;
};

struct DbiSyntaxRef {
    uint8_t reserved0[16];
    char* syntax;
};

struct DbiDateTime {
    uint32_t fraction;
    int16_t year;   // years since 1900
    uint8_t month;  // 0 = January
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
};

struct DbiCallBlock {
    char errorText[255];
    int32_t command;
    int32_t errorCode;
    uint8_t reserved263[4];
    int32_t resultValue;  // an int32 or an address, by request
    uint8_t reserved271[8];
    char dbmsName[128];  // inline text, ends before offset 407
    char* logId;
    char* serverName;
    uint8_t reserved415[4];
    void* requestText;
    char* databaseName;
    uint8_t reserved427[4];
    char* userId;
    char* lockValue;
    char* dbParm;
    uint8_t reserved443[4];
    void* requestData;
    char* columnName;
    char* tableName;
    uint8_t reserved459[12];
    DbiList* selectColumns;
    int32_t bindCount;
    DbiBindColumn* bindArray;
    uint8_t reserved483[4];
    char* ownerName;
    uint8_t reserved491[12];
    int32_t driverReturnCode;
    uint32_t runtimeHandle;
    uint8_t reserved511[41];
    uint32_t moduleNameContext;
    uint8_t reserved556[68];
    void* driverSlot;  // belongs to the driver the runtime called
};

#pragma pack(pop)

#define DBI_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " must sit at " #offset)

DBI_CHECK_OFFSET(DbiListNode, next, 4);
DBI_CHECK_OFFSET(DbiListNode, item, 8);
DBI_CHECK_OFFSET(DbiList, head, 0);
DBI_CHECK_OFFSET(DbiList, tail, 4);
DBI_CHECK_OFFSET(DbiList, cursor, 8);
DBI_CHECK_OFFSET(DbiList, count, 20);
DBI_CHECK_OFFSET(DbiColumnDesc, name, 0);
DBI_CHECK_OFFSET(DbiColumnDesc, objectId, 4);
DBI_CHECK_OFFSET(DbiColumnDesc, dsnType, 12);
DBI_CHECK_OFFSET(DbiColumnDesc, length, 16);
DBI_CHECK_OFFSET(DbiColumnDesc, dbmsType, 20);
DBI_CHECK_OFFSET(DbiColumnDesc, valueType, 24);
DBI_CHECK_OFFSET(DbiColumnDesc, columnType, 28);
DBI_CHECK_OFFSET(DbiColumnDesc, scale, 32);
DBI_CHECK_OFFSET(DbiColumnDesc, value, 104);
DBI_CHECK_OFFSET(DbiColumnDesc, indicator, 108);
DBI_CHECK_OFFSET(DbiColumnDesc, precision, 122);
DBI_CHECK_OFFSET(DbiBindColumn, value, 0);
DBI_CHECK_OFFSET(DbiBindColumn, indicator, 4);
DBI_CHECK_OFFSET(DbiBindColumn, length, 8);
DBI_CHECK_OFFSET(DbiBindColumn, valueType, 12);
static_assert(sizeof(DbiBindColumn) == 68, "a bind entry takes 68 bytes");
DBI_CHECK_OFFSET(DbiInputParm, value, 0);
DBI_CHECK_OFFSET(DbiInputParm, nullFlag, 4);
DBI_CHECK_OFFSET(DbiInputParm, length, 8);
DBI_CHECK_OFFSET(DbiInputParm, valueType, 16);
DBI_CHECK_OFFSET(DbiInputParm, id, 24);
DBI_CHECK_OFFSET(DbiProcArg, valueType, 16);
DBI_CHECK_OFFSET(DbiProcArg, byReference, 40);
DBI_CHECK_OFFSET(DbiProcArg, isArray, 42);
DBI_CHECK_OFFSET(DbiConnectParms, dbms, 4);
DBI_CHECK_OFFSET(DbiConnectParms, serverName, 8);
DBI_CHECK_OFFSET(DbiConnectParms, logId, 12);
DBI_CHECK_OFFSET(DbiConnectParms, database, 20);
DBI_CHECK_OFFSET(DbiConnectParms, userId, 24);
DBI_CHECK_OFFSET(DbiConnectParms, lock, 42);
DBI_CHECK_OFFSET(DbiConnectParms, dbParm, 46);
DBI_CHECK_OFFSET(DbiTableOwner, tableName, 0);
DBI_CHECK_OFFSET(DbiTableOwner, ownerName, 258);
DBI_CHECK_OFFSET(DbiNameRef, name, 0);
DBI_CHECK_OFFSET(DbiSyntaxRef, syntax, 16);
DBI_CHECK_OFFSET(DbiDateTime, fraction, 0);
DBI_CHECK_OFFSET(DbiDateTime, year, 4);
DBI_CHECK_OFFSET(DbiDateTime, month, 6);
DBI_CHECK_OFFSET(DbiDateTime, day, 7);
DBI_CHECK_OFFSET(DbiDateTime, hour, 8);
DBI_CHECK_OFFSET(DbiDateTime, minute, 9);
DBI_CHECK_OFFSET(DbiDateTime, second, 10);
DBI_CHECK_OFFSET(DbiCallBlock, errorText, 0);
DBI_CHECK_OFFSET(DbiCallBlock, command, 255);
DBI_CHECK_OFFSET(DbiCallBlock, errorCode, 259);
DBI_CHECK_OFFSET(DbiCallBlock, resultValue, 267);
DBI_CHECK_OFFSET(DbiCallBlock, dbmsName, 279);
DBI_CHECK_OFFSET(DbiCallBlock, logId, 407);
DBI_CHECK_OFFSET(DbiCallBlock, serverName, 411);
DBI_CHECK_OFFSET(DbiCallBlock, requestText, 419);
DBI_CHECK_OFFSET(DbiCallBlock, databaseName, 423);
DBI_CHECK_OFFSET(DbiCallBlock, userId, 431);
DBI_CHECK_OFFSET(DbiCallBlock, lockValue, 435);
DBI_CHECK_OFFSET(DbiCallBlock, dbParm, 439);
DBI_CHECK_OFFSET(DbiCallBlock, requestData, 447);
DBI_CHECK_OFFSET(DbiCallBlock, columnName, 451);
DBI_CHECK_OFFSET(DbiCallBlock, tableName, 455);
DBI_CHECK_OFFSET(DbiCallBlock, selectColumns, 471);
DBI_CHECK_OFFSET(DbiCallBlock, bindCount, 475);
DBI_CHECK_OFFSET(DbiCallBlock, bindArray, 479);
DBI_CHECK_OFFSET(DbiCallBlock, ownerName, 487);
DBI_CHECK_OFFSET(DbiCallBlock, driverReturnCode, 503);
DBI_CHECK_OFFSET(DbiCallBlock, runtimeHandle, 507);
DBI_CHECK_OFFSET(DbiCallBlock, moduleNameContext, 552);
DBI_CHECK_OFFSET(DbiCallBlock, driverSlot, 624);
static_assert(sizeof(DbiCallBlock) == 628, "the call block is at least 628 bytes; its last field ends there");
static_assert(sizeof(void*) == 4, "the runtime interface is 32-bit");

// ---------------------------------------------------------------------------
// Codes
// ---------------------------------------------------------------------------

// The runtime's value type codes (valueType of columns, bind entries,
// input parameters and procedure arguments).
enum DbiValueType : int32_t {
    DBI_TYPE_CHAR = 1,
    DBI_TYPE_VCHAR = 2,
    DBI_TYPE_FLOAT = 3,
    DBI_TYPE_DECIMAL = 4,
    DBI_TYPE_LONG = 5,
    DBI_TYPE_INT = 6,
    DBI_TYPE_DATE = 7,
    DBI_TYPE_TIME = 8,
    DBI_TYPE_DATETIME = 9,
    DBI_TYPE_TINYINT = 11,
    DBI_TYPE_LONGSTRING = 14,
    DBI_TYPE_BLOB = 15,
    DBI_TYPE_BIT = 16,
    DBI_TYPE_MONEY = 17,
    DBI_TYPE_UINT = 19,
    DBI_TYPE_ULONG = 20,
    DBI_TYPE_FLOAT4 = 21,
    DBI_TYPE_LONG2 = 22,  // a second code for a signed 32-bit integer
};

// Indicator values of columns and bind entries.
enum : int32_t {
    DBI_INDICATOR_NULL = -1,
    DBI_INDICATOR_BAD_CONVERSION = -2,
};

// The request codes, each by its name (DBI_COMMIT...): made of the request
// table, which holds every fact of every code.
#include "tracedriver/records/request_codes.h"

// ---------------------------------------------------------------------------
// Walking the runtime's lists
// ---------------------------------------------------------------------------

// Walks a list through its own cursor, as every driver of the runtime does:
// cursor from head to tail (never past the tail, whose next need not be
// null), stopping at a node whose item is null and leaving the cursor there.
// With honourCount, a list whose count is 0 is not walked at all.
template <class Visit>
inline void dbiWalkList(DbiList* list, bool honourCount, Visit visit) {
    if (list == nullptr) return;
    if (honourCount && list->count == 0) return;
    list->cursor = list->head;
    void* item = list->cursor != nullptr ? list->cursor->item : nullptr;
    while (item != nullptr) {
        visit(item);
        if (list->cursor == nullptr || list->cursor == list->tail)
            list->cursor = nullptr;
        else
            list->cursor = list->cursor->next;
        item = list->cursor != nullptr ? list->cursor->item : nullptr;
    }
}

// Visits the first bindCount entries of the block's bind array, from entry 0.
template <class Visit>
inline void dbiWalkBindArray(const DbiCallBlock* block, Visit visit) {
    if (block->bindArray == nullptr) return;
    for (int32_t i = 0; i < block->bindCount; ++i) visit(block->bindArray[i]);
}

// ---------------------------------------------------------------------------
// Entries and imported services. Every one uses the Windows API calling
// convention: arguments on the stack, removed by the called function.
// ---------------------------------------------------------------------------

// The entry of every database-interface driver, ours included.
typedef int32_t(WINAPI* DriverEntry)(DbiCallBlock* block);

// Every module imports these services but the one that provides them: the
// build target of the runtime defines BUILDING_QVVM90, that of the heap
// library BUILDING_LIBJKORHEAP (heap_library.h), and their .def files export
// them.
#ifdef BUILDING_QVVM90
#define QV_RUNTIME_API
#else
#define QV_RUNTIME_API __declspec(dllimport)
#endif

extern "C" {

// QVVM90, by ordinal (the ordinals are listed in QVVM90.services beside this header).
// 5143: a writable text buffer of at least size bytes, owned by the runtime.
QV_RUNTIME_API void* WINAPI rtAllocText(uint32_t runtimeHandle, uint32_t size, uint32_t flags);
// 5151: gives a buffer from 5143 back.
QV_RUNTIME_API int32_t WINAPI rtFreeText(uint32_t runtimeHandle, void* buffer);
// 5168: the current date and time as texts of at most 19 characters.
QV_RUNTIME_API int32_t WINAPI rtDateTimeText(char* date20, char* time20);
// 5198: a runtime setting; non-zero when the buffer now holds it.
QV_RUNTIME_API int32_t WINAPI rtGetSetting(const char* section, const char* key, const char* defaultText, char* buffer,
                                           uint32_t size);
// 5447: the module name of the real driver of a DBMS, into a 300-byte buffer.
QV_RUNTIME_API int32_t WINAPI rtDriverModuleName(uint32_t runtimeHandle, uint32_t moduleNameContext, char* buffer300,
                                                 const char* dbmsName, uint32_t flags);
// 5527: the entry of a loaded driver module, or 0.
QV_RUNTIME_API DriverEntry WINAPI rtDriverEntry(const char* moduleName, HMODULE module);
// 5529: a value in the runtime's decimal form as text (buffer of 80 bytes or more).
QV_RUNTIME_API int32_t WINAPI rtDecimalToText(char* buffer, const void* decimal);
// 5547: a floating value into the runtime's 16-byte decimal form.
QV_RUNTIME_API int32_t WINAPI rtFloatToDecimal(void* decimal16, const void* floatValue);

// QVVM90, by name: the application start entry that the launcher calls.
QV_RUNTIME_API int WINAPI RunApplication(HINSTANCE instance, HINSTANCE previous, const char* tail, int showCommand,
                                         int32_t fixed1000, int32_t fixed0);

}  // extern "C"

// Size of the runtime's decimal form.
enum : uint32_t { DBI_DECIMAL_SIZE = 16 };
