// Reading the SAMPLE DBMS's statements: the text cut into tokens, then one
// small reader per statement shape.
#include "testbed/sample_driver/statement.h"

#include <string.h>

namespace {

// A Text token holds the content without its quotes, so kind is what tells the quoted 'NULL' from
// the word NULL.
struct Token {
    enum Kind { Word, Number, Text, Symbol, End } kind;
    std::string text;
};

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A minus sign is not here: it is read only directly before a digit, as part of a number. strchr
// would also find the array's closing NUL, but tokenize has left its loop before it could look one
// up.
const char kSymbols[] = "*,()=?;";

// Cuts the text into tokens; fails at a character no token begins with or
// at a quoted text without its closing quote.
bool tokenize(const char* p, std::vector<Token>* tokens, std::string* error) {
    while (true) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
        if (*p == 0) break;
        const char* start = p;
        if (isLetter(*p)) {
            while (isLetter(*p) || isDigit(*p)) ++p;
            tokens->push_back({Token::Word, std::string(start, p)});
        } else if (isDigit(*p) || (*p == '-' && isDigit(p[1]))) {
            // Steps over the first digit or the minus sign, so -450 becomes one Number token with
            // its sign.
            ++p;
            while (isDigit(*p)) ++p;
            // A point counts only with a digit behind it. For "5." the token is 5, and the next
            // round fails at the point, which begins no token.
            if (*p == '.' && isDigit(p[1])) {
                ++p;
                while (isDigit(*p)) ++p;
            }
            tokens->push_back({Token::Number, std::string(start, p)});
        } else if (*p == '\'') {
            std::string text;
            // Leaves the loop with p on the closing quote, which is stepped over afterwards. The
            // text 'it''s' gives it's: at the first inner quote p[1] is a quote too, so one is
            // skipped and one is kept.
            for (++p;; ++p) {
                if (*p == 0) {
                    *error = "Statement not understood: a quoted text has no closing quote.";
                    return false;
                }
                if (*p == '\'') {
                    if (p[1] != '\'') break;
                    ++p;  // a doubled quote stands for one
                }
                text += *p;
            }
            ++p;
            tokens->push_back({Token::Text, text});
        } else if (strchr(kSymbols, *p) != nullptr) {
            tokens->push_back({Token::Symbol, std::string(1, *p)});
            ++p;
        } else {
            *error = std::string("Statement not understood at '") + *p + "'.";
            return false;
        }
    }
    // Has to run before End is added, since it looks at the last token. It drops one semicolon
    // only: with two, the first stays and end() refuses the statement.
    if (!tokens->empty() && tokens->back().kind == Token::Symbol && tokens->back().text == ";") tokens->pop_back();
    // End is what lets Reader look at the next token without a bounds check: at_ moves only past a
    // token that matched, and nothing steps past End.
    tokens->push_back({Token::End, ""});
    return true;
}

// Reads by descent, without going back: at_ moves only when a token fits, so after a failure it
// still points at the token that did not. stoppedAt() relies on this.
class Reader {
public:
    Reader(const std::vector<Token>& tokens, Statement* statement) : tokens_(tokens), statement_(statement) {}

    // The shapes, by their first word.
    bool read() {
        struct Shape {
            const char* word;
            bool (Reader::*read)();
        };
        static const Shape kShapes[] = {
            {"SELECT", &Reader::select},
            {"INSERT", &Reader::insert},
            {"UPDATE", &Reader::update},
            {"DELETE", &Reader::remove},
        };
        for (const Shape& shape : kShapes)
            if (keyword(shape.word)) return (this->*shape.read)();
        return false;
    }

    // Where reading stopped, for the message.
    std::string stoppedAt() const {
        const Token& t = tokens_[at_];
        if (t.kind == Token::End) return "at its end";
        if (t.kind == Token::Text) return "at '" + t.text + "' (a quoted text)";
        return "at '" + t.text + "'";
    }

private:
    const Token& next() const { return tokens_[at_]; }

    bool keyword(const char* word) {
        if (next().kind != Token::Word || _stricmp(next().text.c_str(), word) != 0) return false;
        ++at_;
        return true;
    }

    bool symbol(char c) {
        if (next().kind != Token::Symbol || next().text[0] != c) return false;
        ++at_;
        return true;
    }

    // Refusing the reserved words keeps a missing name from swallowing the keyword behind it:
    // SELECT FROM ORDERS stops at FROM instead of reading a column of that name.
    bool name(std::string* out) {
        static const char* const kReserved[] = {"SELECT", "INSERT", "UPDATE", "DELETE", "FROM", "INTO",
                                                "VALUES", "SET",    "WHERE",  "AND",    "NULL"};
        if (next().kind != Token::Word) return false;
        for (const char* word : kReserved)
            if (_stricmp(next().text.c_str(), word) == 0) return false;
        *out = next().text;
        ++at_;
        return true;
    }

    bool operand(Operand* out) {
        *out = Operand();
        const Token& t = next();
        if (t.kind == Token::Text || t.kind == Token::Number) {
            out->literal.kind = t.kind == Token::Text ? Literal::Text : Literal::Number;
            out->literal.text = t.text;
            ++at_;
            return true;
        }
        // NULL adds nothing to the operand just reset, so a default Literal is what stands for
        // NULL.
        if (keyword("NULL")) return true;
        if (symbol('?')) {
            // Numbers the ? in the order of the text: in SET QTY = ? WHERE ORDER_ID = ? the first
            // gets 0 and the second 1, and parameters ends at 2.
            out->parameter = statement_->parameters++;
            return true;
        }
        return false;
    }

    bool columnOperand(std::vector<ColumnOperand>* list) {
        ColumnOperand item;
        if (!name(&item.column) || !symbol('=') || !operand(&item.value)) return false;
        list->push_back(item);
        return true;
    }

    bool nameList(std::vector<std::string>* names) {
        do {
            std::string n;
            if (!name(&n)) return false;
            names->push_back(n);
        } while (symbol(','));
        return true;
    }

    bool optionalWhere() {
        if (!keyword("WHERE")) return true;
        do {
            if (!columnOperand(&statement_->where)) return false;
        } while (keyword("AND"));
        return true;
    }

    // Without this check at the end of each shape, DELETE FROM ORDERS QTY = 1 would pass as a
    // delete with no condition.
    bool end() const { return next().kind == Token::End; }

    bool select() {
        statement_->kind = Statement::Select;
        if (!symbol('*') && !nameList(&statement_->columns)) return false;
        return keyword("FROM") && name(&statement_->table) && optionalWhere() && end();
    }

    bool insert() {
        statement_->kind = Statement::Insert;
        std::vector<std::string> columns;
        if (!keyword("INTO") || !name(&statement_->table) || !symbol('(') || !nameList(&columns) || !symbol(')') ||
            !keyword("VALUES") || !symbol('('))
            return false;
        // The column list sets how many values are read. With (ORDER_ID, QTY) VALUES (1) the
        // second round wants a comma, finds the closing parenthesis and stops there; a value too
        // many fails at the symbol(')') below.
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0 && !symbol(',')) return false;
            ColumnOperand item;
            item.column = columns[i];
            if (!operand(&item.value)) return false;
            statement_->values.push_back(item);
        }
        statement_->columns = columns;
        return symbol(')') && end();
    }

    bool update() {
        statement_->kind = Statement::Update;
        if (!name(&statement_->table) || !keyword("SET")) return false;
        do {
            if (!columnOperand(&statement_->values)) return false;
        } while (symbol(','));
        return optionalWhere() && end();
    }

    bool remove() {
        statement_->kind = Statement::Delete;
        return keyword("FROM") && name(&statement_->table) && optionalWhere() && end();
    }

    // A reference, so the tokens must outlive the reader.
    const std::vector<Token>& tokens_;
    Statement* statement_;
    size_t at_ = 0;
};

}  // namespace

// A null text is read as an empty one, which gives only End and so the message "at its end". After
// a failure the statement may be partly filled, so callers must go by the result.
bool parseStatement(const char* text, Statement* statement, std::string* error) {
    *statement = Statement();
    std::vector<Token> tokens;
    if (!tokenize(text != nullptr ? text : "", &tokens, error)) return false;
    Reader reader(tokens, statement);
    if (reader.read()) return true;
    *error = "Statement not understood " + reader.stoppedAt() + ".";
    return false;
}
