#pragma once
// The command description as data: every command's name, form, area,
// arguments in decoding order and answer, the areas, the shapes of the
// argument types that are not plain records, and the answer records' keys. Filled in from commands.txt at build
// time; nothing here depends on the rest of the program.

#include <span>
#include <string_view>

namespace brevane_lib::cmd {

// Sync runs on the thread that dispatches the call, Task on the worker
// pool; Inline is a Sync command that a shell may run on the very thread the
// call arrived on (bookkeeping under a lock, never a wait or a file).
enum class Form { Sync, Task, Inline };

struct Param {
    std::string_view key;
    std::string_view type;  // decoder type word: "text", "flag?", "SaveItemArgs list", ...
};

struct Row {
    std::string_view name;
    Form form;
    std::string_view area;
    bool takes_app;
    std::span<const Param> params;
    std::string_view answer;  // the page's type of the answer: "CookieRecord[]", "string | null", ...
};

struct AreaRow {
    std::string_view name;
    std::string_view title;  // named in "not available in this build (...)"
    bool provided;           // the area's folder attaches bodies
};

enum class ShapeKind { Enum, String };

// An argument type that is not an object-or-array record.
struct Shape {
    std::string_view name;
    ShapeKind kind;
    std::span<const std::string_view> variants;  // Enum
    std::string_view expect;                     // String: the "expected ..." detail
};

// One key of an answer record, in the order the record writes its keys.
struct AnswerField {
    std::string_view key;
    std::string_view type;  // "text", "int64?", "HistoryHeader list", ...
    bool may_be_left_out;   // the key is written only when it has a value
};

struct AnswerRecord {
    std::string_view name;
    std::span<const AnswerField> fields;
};

std::span<const Row> rows();
std::span<const AnswerRecord> answer_records();
std::span<const AreaRow> areas();
const Shape* shape(std::string_view type);

}  // namespace brevane_lib::cmd
