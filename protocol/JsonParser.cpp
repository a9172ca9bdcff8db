// Json::parse: two passes over the line, neither of which keeps a list of
// tokens. The first reads every token (its first error ends the parse, so it
// wins over any parser error on the same line) and counts the elements of
// each container; the second is a recursive-descent parser over tokens read
// again one at a time.
#include <charconv>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>
#include <string>

#include "protocol/Json.h"

namespace protocol {
namespace {

enum class TokenKind {
    OpenBracket,
    CloseBracket,
    OpenBrace,
    CloseBrace,
    Colon,
    Comma,
    Null,
    Bool,
    Number,
    String,
};

std::string positionSuffix(size_t n) { return " at character position " + std::to_string(n); }

// The text form of a byte in an "Invalid escape" message.
std::string escapeByteText(unsigned char c) {
    if (c >= 0x20 && c <= 0x7E) return std::string(1, static_cast<char>(c));
    switch (c) {
    case 0x07: return "\\a";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0B: return "\\v";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    default: break;
    }
    if (c < 0x20) return std::string("\\^") + static_cast<char>(c + 64);
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(c));
    return buf;
}

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string &s, unsigned v) {
    if (v < 0x80) {
        s += static_cast<char>(v);
    } else if (v < 0x800) {
        s += static_cast<char>(0xC0 | (v >> 6));
        s += static_cast<char>(0x80 | (v & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (v >> 12));
        s += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (v & 0x3F));
    }
}

bool isNumberRunByte(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
}

// A token is a kind and the bytes [begin, end) of the line it was read from;
// a string token's bytes include its quotes. Tokens hold no copy of the text,
// so a line of millions of short values costs no memory beyond its values.
struct Token {
    TokenKind kind;
    size_t begin;
    size_t end;
    size_t position() const { return begin + 1; }  // 1-based, as messages give it
};

// Reads one token at a time. The first error it meets is the first error of
// the whole line, since tokens are read in order from the start.
class Tokeniser {
public:
    explicit Tokeniser(std::string_view text) : text_(text) {}

    enum class Outcome { Token, End, Error };

    Outcome next(Token &t, std::string &error) {
        const size_t n = text_.size();
        while (i_ < n && isSpace(text_[i_])) ++i_;
        if (i_ >= n) return Outcome::End;
        const size_t start = i_;
        const unsigned char c = static_cast<unsigned char>(text_[i_]);
        if (const std::optional<TokenKind> punctuation = punctuationKind(c)) {
            t = {*punctuation, start, ++i_};
            return Outcome::Token;
        }
        if (c == 't' || c == 'f' || c == 'n') {
            const std::string_view word = c == 't' ? "true" : c == 'f' ? "false" : "null";
            if (text_.substr(i_, word.size()) != word) {
                error = "Unexpected token" + positionSuffix(start + 1);
                return Outcome::Error;
            }
            i_ += word.size();
            t = {c == 'n' ? TokenKind::Null : TokenKind::Bool, start, i_};
            return Outcome::Token;
        }
        if (c == '"') {
            if (!scanString(i_, nullptr, error)) return Outcome::Error;
            t = {TokenKind::String, start, i_};
            return Outcome::Token;
        }
        while (i_ < n && isNumberRunByte(static_cast<unsigned char>(text_[i_]))) ++i_;
        if (i_ == start) {
            error = "Unexpected token" + positionSuffix(start + 1);
            return Outcome::Error;
        }
        t = {TokenKind::Number, start, i_};
        return Outcome::Token;
    }

    // The bytes of a string token, escapes decoded (the token was read
    // without error, so decoding cannot fail).
    std::string stringValue(const Token &t) const {
        std::string out;
        size_t k = t.begin;
        std::string unused;
        scanString(k, &out, unused);
        return out;
    }

    // The token as messages show it: the punctuation, keyword, number text
    // (exponent letter in lower case) or string bytes.
    std::string displayText(const Token &t) const {
        if (t.kind == TokenKind::String) return stringValue(t);
        std::string s(text_.substr(t.begin, t.end - t.begin));
        if (t.kind == TokenKind::Number)
            for (char &ch : s)
                if (ch == 'E') ch = 'e';
        return s;
    }

    std::string_view bytes(const Token &t) const { return text_.substr(t.begin, t.end - t.begin); }
    std::string_view text() const { return text_; }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static std::optional<TokenKind> punctuationKind(unsigned char c) {
        switch (c) {
        case '[': return TokenKind::OpenBracket;
        case ']': return TokenKind::CloseBracket;
        case '{': return TokenKind::OpenBrace;
        case '}': return TokenKind::CloseBrace;
        case ':': return TokenKind::Colon;
        case ',': return TokenKind::Comma;
        default: return std::nullopt;
        }
    }

    // i indexes the opening quote; on success it indexes the byte after the
    // closing quote and out (when given) holds the decoded bytes. String
    // messages carry a position one less than the byte's.
    bool scanString(size_t &i, std::string *out, std::string &error) const {
        const size_t n = text_.size();
        size_t k = i + 1;
        for (;;) {
            // The plain run up to the next quote, backslash or control byte.
            size_t run = k;
            while (run < n && isPlainStringByte(static_cast<unsigned char>(text_[run]))) ++run;
            if (out) out->append(text_.data() + k, run - k);
            k = run;
            if (k >= n) {
                error = "End of input during string" + positionSuffix(n);
                return false;
            }
            const unsigned char c = static_cast<unsigned char>(text_[k]);
            if (c == '"') {
                i = k + 1;
                return true;
            }
            if (c < 0x20) {
                error = "Invalid unescaped control character" + positionSuffix(k);
                return false;
            }
            if (!scanEscape(k, out, error)) return false;
        }
    }

    static bool isPlainStringByte(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

    // k indexes a backslash; on success it indexes the byte after the escape.
    bool scanEscape(size_t &k, std::string *out, std::string &error) const {
        const size_t n = text_.size();
        if (k + 1 < n && text_[k + 1] == 'u' && k + 5 < n) {
            unsigned v = 0;
            for (size_t d = k + 2; d < k + 6; ++d) {
                const int h = hexValue(static_cast<unsigned char>(text_[d]));
                if (h < 0) {
                    error = "Invalid Unicode BMP escape sequence" + positionSuffix(k);
                    return false;
                }
                v = v * 16 + static_cast<unsigned>(h);
            }
            if (out) appendUtf8(*out, v);
            k += 6;
            return true;
        }
        if (k + 1 >= n) {
            error = "End of input during escape sequence" + positionSuffix(n);
            return false;
        }
        const unsigned char e = static_cast<unsigned char>(text_[k + 1]);
        char r;
        switch (e) {
        case '"': r = '"'; break;
        case '\\': r = '\\'; break;
        case '/': r = '/'; break;
        case 'b': r = 0x08; break;
        case 'f': r = 0x0C; break;
        case 'n': r = 0x0A; break;
        case 'r': r = 0x0D; break;
        case 't': r = 0x09; break;
        default:
            error = "Invalid escape \\" + escapeByteText(e) + positionSuffix(k + 1);
            return false;
        }
        if (out) *out += r;
        k += 2;
        return true;
    }

    std::string_view text_;
    size_t i_ = 0;
};

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool validNumberText(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    auto digits = [&](size_t &k) {
        size_t start = k;
        while (k < n && s[k] >= '0' && s[k] <= '9') ++k;
        return k > start;
    };
    if (i < n && s[i] == '-') ++i;
    if (i >= n) return false;
    if (s[i] == '0') {
        ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
        digits(i);
    } else {
        return false;
    }
    if (i < n && s[i] == '.') {
        ++i;
        if (!digits(i)) return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(i)) return false;
    }
    return i == n;
}

// Correctly rounded conversion; too large gives an infinity of the number's
// sign, too small a zero of its sign.
double convertNumber(std::string_view s) {
    double x = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), x);
    if (r.ec == std::errc()) return x;
    // Out of range: strtod yields the signed infinity or signed zero.
    return std::strtod(std::string(s).c_str(), nullptr);
}

// The first pass over a line: reads every token, so that a tokeniser error
// anywhere in the line is found before any parser error, and counts the
// elements of every array and object, in the order of their opening
// brackets, so that the second pass sizes each at once instead of growing
// it. A count is only a size to reserve: for a malformed container it is at
// most its commas plus one and its values, never more than the line holds.
class SizeCounter {
public:
    // False with the tokeniser's message on the line's first tokeniser error.
    bool run(std::string_view text, std::vector<uint32_t> &sizes, std::string &error) {
        Tokeniser lexer(text);
        Token t{};
        for (;;) {
            switch (lexer.next(t, error)) {
            case Tokeniser::Outcome::End: return true;
            case Tokeniser::Outcome::Error: return false;
            case Tokeniser::Outcome::Token: take(t.kind, sizes); break;
            }
        }
    }

private:
    struct Open {
        size_t index;  // into sizes
        bool object;
        size_t values;  // array elements, or the colons of an object
        size_t commas;
    };

    void take(TokenKind kind, std::vector<uint32_t> &sizes) {
        switch (kind) {
        case TokenKind::OpenBracket:
        case TokenKind::OpenBrace:
            countArrayValue();
            // The parser stops at the first container past the nesting limit,
            // so none past it needs a size.
            if (open_.size() + tooDeep_ >= static_cast<size_t>(jsonMaxNesting)) {
                ++tooDeep_;
                return;
            }
            open_.push_back({sizes.size(), kind == TokenKind::OpenBrace, 0, 0});
            sizes.push_back(0);
            return;
        case TokenKind::CloseBracket:
        case TokenKind::CloseBrace:
            if (tooDeep_ > 0) {
                --tooDeep_;
            } else if (!open_.empty()) {
                const Open &o = open_.back();
                sizes[o.index] = static_cast<uint32_t>(std::min<size_t>({o.values, o.commas + 1, UINT32_MAX}));
                open_.pop_back();
            }
            return;
        case TokenKind::Comma:
            if (tooDeep_ == 0 && !open_.empty()) ++open_.back().commas;
            return;
        case TokenKind::Colon:
            if (tooDeep_ == 0 && !open_.empty() && open_.back().object) ++open_.back().values;
            return;
        default: countArrayValue(); return;
        }
    }

    void countArrayValue() {
        if (tooDeep_ == 0 && !open_.empty() && !open_.back().object) ++open_.back().values;
    }

    std::vector<Open> open_;
    size_t tooDeep_ = 0;
};

// The second pass: recursive descent over the tokens as the tokeniser reads
// them, one token looked ahead. The first pass has read the whole line, so a
// tokeniser error anywhere wins over every parser error, and none is met here.
class Parser {
public:
    explicit Parser(std::string_view text) : lexer_(text) {}

    // The value of the whole line, or the line's error message.
    foundation::Result<Json> parseLine() {
        if (!SizeCounter().run(lexer_.text(), sizes_, error_)) return failed(std::move(error_));
        Json value;
        if (!advance() || !parseValue(value, 0)) return failed(std::move(error_));
        if (!atEnd()) return failed("Extra data after input");
        return value;
    }

private:
    // The parser's errors are all of the general kind, their text the message.
    static foundation::Result<Json> failed(std::string message) {
        return foundation::Result<Json>::failure(foundation::FailureKind::Fail, std::move(message));
    }

    // Reads the next token into current_; false on a tokeniser error.
    bool advance() {
        switch (lexer_.next(current_, error_)) {
        case Tokeniser::Outcome::Token: haveCurrent_ = true; return true;
        case Tokeniser::Outcome::End: haveCurrent_ = false; return true;
        case Tokeniser::Outcome::Error: return false;
        }
        return false;
    }

    bool atEnd() const { return !haveCurrent_; }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    // The element count of the next container opened, from the first pass.
    size_t nextSize() { return nextSize_ < sizes_.size() ? sizes_[nextSize_++] : 0; }

    // The display text of the token after the current one, or "end of input".
    std::string nextTokenText() {
        Tokeniser ahead = lexer_;
        Token t{};
        std::string ignored;
        if (ahead.next(t, ignored) != Tokeniser::Outcome::Token) return "end of input";
        return ahead.displayText(t);
    }

    bool parseValue(Json &out, int depth) {
        if (atEnd()) return fail("Value expected");
        const Token tok = current_;
        switch (tok.kind) {
        case TokenKind::Number: {
            const std::string_view bytes = lexer_.bytes(tok);
            if (!validNumberText(bytes)) return fail("Invalid number \"" + lexer_.displayText(tok) + "\"");
            out = Json::number(convertNumber(bytes));
            return advance();
        }
        case TokenKind::String: out = Json::string(lexer_.stringValue(tok)); return advance();
        case TokenKind::Bool: out = Json::boolean(lexer_.bytes(tok) == "true"); return advance();
        case TokenKind::Null: out = Json::null(); return advance();
        case TokenKind::OpenBracket:
        case TokenKind::OpenBrace:
            if (depth >= jsonMaxNesting) return fail("Nesting too deep" + positionSuffix(tok.position()));
            if (!advance()) return false;
            return tok.kind == TokenKind::OpenBracket ? parseArray(out, depth + 1) : parseObject(out, depth + 1);
        default: return fail("Unexpected token " + lexer_.displayText(tok) + " before " + nextTokenText());
        }
    }

    bool parseArray(Json &out, int depth) {
        if (atEnd()) return fail("End of input during array");
        JsonArray elements;
        elements.reserve(nextSize());
        if (current_.kind == TokenKind::CloseBracket) {
            out = Json::array(std::move(elements));
            return advance();
        }
        for (;;) {
            Json v;
            if (!parseValue(v, depth)) return false;
            elements.push_back(std::move(v));
            if (atEnd()) return fail("Expected , or ] after array element");
            const TokenKind k = current_.kind;
            if (k == TokenKind::CloseBracket) {
                out = Json::array(std::move(elements));
                return advance();
            }
            if (k != TokenKind::Comma) return fail("Expected , or ] after array element");
            if (!advance()) return false;
            if (atEnd()) return fail("End of input during array");
        }
    }

    bool parseObject(Json &out, int depth) {
        if (atEnd()) return fail("End of input during object");
        JsonMembers members;
        members.reserve(nextSize());
        if (current_.kind == TokenKind::CloseBrace) {
            out = Json::object(std::move(members));
            return advance();
        }
        for (;;) {
            const Token name = current_;
            if (name.kind != TokenKind::String)
                return fail("Object key/value pair expected around \"" + lexer_.displayText(name) + "\"");
            if (!advance()) return false;
            if (atEnd() || current_.kind != TokenKind::Colon)
                return fail("Object key/value pair expected around \"" + lexer_.displayText(name) + "\"");
            if (!advance()) return false;
            Json v;
            if (!parseValue(v, depth)) return false;
            members.push_back({lexer_.stringValue(name), std::move(v)});
            if (atEnd()) return fail("Expected , or } after object element");
            const TokenKind k = current_.kind;
            if (k == TokenKind::CloseBrace) {
                out = Json::object(std::move(members));
                return advance();
            }
            if (k != TokenKind::Comma) return fail("Expected , or } after object element");
            if (!advance()) return false;
            if (atEnd()) return fail("End of input during object");
        }
    }

    Tokeniser lexer_;
    std::vector<uint32_t> sizes_;
    size_t nextSize_ = 0;
    Token current_{};
    bool haveCurrent_ = false;
    std::string error_;
};

}  // namespace

foundation::Result<Json> Json::parse(std::string_view text) { return Parser(text).parseLine(); }

}  // namespace protocol
