// Json::parse: a tokeniser over the whole line, then a recursive-descent
// parser over the token list. The tokeniser's first error ends the parse
// before the parser runs, so it wins over any parser error on the same line.
#include <charconv>
#include <cstdlib>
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

struct Token {
    TokenKind kind;
    std::string text;  // display text: the punctuation, keyword, number text or string bytes
    size_t position;   // 1-based byte position of the token's first byte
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

class Tokeniser {
public:
    explicit Tokeniser(std::string_view text) : text_(text) {}

    // Fills tokens; on failure returns false with the message in error.
    bool run(std::vector<Token> &tokens, std::string &error) {
        size_t i = 0;
        const size_t n = text_.size();
        while (i < n) {
            unsigned char c = static_cast<unsigned char>(text_[i]);
            switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r': ++i; continue;
            case '[': tokens.push_back({TokenKind::OpenBracket, "[", i + 1}); ++i; continue;
            case ']': tokens.push_back({TokenKind::CloseBracket, "]", i + 1}); ++i; continue;
            case '{': tokens.push_back({TokenKind::OpenBrace, "{", i + 1}); ++i; continue;
            case '}': tokens.push_back({TokenKind::CloseBrace, "}", i + 1}); ++i; continue;
            case ':': tokens.push_back({TokenKind::Colon, ":", i + 1}); ++i; continue;
            case ',': tokens.push_back({TokenKind::Comma, ",", i + 1}); ++i; continue;
            case 't':
            case 'f':
            case 'n': {
                const char *word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                std::string_view w(word);
                if (text_.substr(i, w.size()) != w) {
                    error = "Unexpected token" + positionSuffix(i + 1);
                    return false;
                }
                tokens.push_back({c == 'n' ? TokenKind::Null : TokenKind::Bool, std::string(w), i + 1});
                i += w.size();
                continue;
            }
            case '"': {
                Token t{TokenKind::String, {}, i + 1};
                if (!readString(i, t.text, error)) return false;
                tokens.push_back(std::move(t));
                continue;
            }
            default: break;
            }
            size_t j = i;
            while (j < n && isNumberRunByte(static_cast<unsigned char>(text_[j]))) ++j;
            if (j == i) {
                error = "Unexpected token" + positionSuffix(i + 1);
                return false;
            }
            Token t{TokenKind::Number, std::string(text_.substr(i, j - i)), i + 1};
            for (char &ch : t.text)
                if (ch == 'E') ch = 'e';
            tokens.push_back(std::move(t));
            i = j;
        }
        return true;
    }

private:
    // i indexes the opening quote; on success it indexes the byte after the
    // closing quote. String messages carry a position one less than the byte's.
    bool readString(size_t &i, std::string &out, std::string &error) {
        const size_t n = text_.size();
        size_t k = i + 1;
        for (;;) {
            if (k >= n) {
                error = "End of input during string" + positionSuffix(n);
                return false;
            }
            unsigned char c = static_cast<unsigned char>(text_[k]);
            if (c == '\\' && k + 1 < n && text_[k + 1] == 'u' && k + 5 < n) {
                unsigned v = 0;
                for (size_t d = k + 2; d < k + 6; ++d) {
                    int h = hexValue(static_cast<unsigned char>(text_[d]));
                    if (h < 0) {
                        error = "Invalid Unicode BMP escape sequence" + positionSuffix(k);
                        return false;
                    }
                    v = v * 16 + static_cast<unsigned>(h);
                }
                appendUtf8(out, v);
                k += 6;
                continue;
            }
            if (c < 0x20) {
                error = "Invalid unescaped control character" + positionSuffix(k);
                return false;
            }
            if (c == '\\') {
                if (k + 1 >= n) {
                    error = "End of input during escape sequence" + positionSuffix(n);
                    return false;
                }
                unsigned char e = static_cast<unsigned char>(text_[k + 1]);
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
                out += r;
                k += 2;
                continue;
            }
            if (c == '"') {
                i = k + 1;
                return true;
            }
            out += static_cast<char>(c);
            ++k;
        }
    }

    std::string_view text_;
};

// -?(0|[1-9][0-9]*)(\.[0-9]+)?(e[+-]?[0-9]+)?  (E already stored as e)
bool validNumberText(const std::string &s) {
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
    if (i < n && s[i] == 'e') {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (!digits(i)) return false;
    }
    return i == n;
}

// Correctly rounded conversion; too large gives an infinity of the number's
// sign, too small a zero of its sign.
double convertNumber(const std::string &s) {
    double x = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), x);
    if (r.ec == std::errc()) return x;
    // Out of range: strtod yields the signed infinity or signed zero.
    return std::strtod(s.c_str(), nullptr);
}

class Parser {
public:
    explicit Parser(const std::vector<Token> &tokens) : t_(tokens) {}

    bool parseValue(Json &out, int depth) {
        if (i_ >= t_.size()) return fail("Value expected");
        const Token &tok = t_[i_];
        switch (tok.kind) {
        case TokenKind::Number:
            if (!validNumberText(tok.text)) return fail("Invalid number \"" + tok.text + "\"");
            out = Json::number(convertNumber(tok.text));
            ++i_;
            return true;
        case TokenKind::String: out = Json::string(tok.text); ++i_; return true;
        case TokenKind::Bool: out = Json::boolean(tok.text == "true"); ++i_; return true;
        case TokenKind::Null: out = Json::null(); ++i_; return true;
        case TokenKind::OpenBracket:
        case TokenKind::OpenBrace:
            if (depth >= jsonMaxNesting)
                return fail("Nesting too deep at character position " + std::to_string(tok.position));
            ++i_;
            return tok.kind == TokenKind::OpenBracket ? parseArray(out, depth + 1) : parseObject(out, depth + 1);
        default: {
            std::string next = i_ + 1 < t_.size() ? t_[i_ + 1].text : std::string("end of input");
            return fail("Unexpected token " + tok.text + " before " + next);
        }
        }
    }

    bool atEnd() const { return i_ >= t_.size(); }
    const std::string &error() const { return error_; }

private:
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool parseArray(Json &out, int depth) {
        if (atEnd()) return fail("End of input during array");
        JsonArray elements;
        if (t_[i_].kind == TokenKind::CloseBracket) {
            ++i_;
            out = Json::array(std::move(elements));
            return true;
        }
        for (;;) {
            Json v;
            if (!parseValue(v, depth)) return false;
            elements.push_back(std::move(v));
            if (atEnd()) return fail("Expected , or ] after array element");
            TokenKind k = t_[i_].kind;
            if (k == TokenKind::CloseBracket) {
                ++i_;
                out = Json::array(std::move(elements));
                return true;
            }
            if (k != TokenKind::Comma) return fail("Expected , or ] after array element");
            ++i_;
            if (atEnd()) return fail("End of input during array");
        }
    }

    bool parseObject(Json &out, int depth) {
        if (atEnd()) return fail("End of input during object");
        JsonMembers members;
        if (t_[i_].kind == TokenKind::CloseBrace) {
            ++i_;
            out = Json::object(std::move(members));
            return true;
        }
        for (;;) {
            const Token &name = t_[i_];
            if (name.kind != TokenKind::String)
                return fail("Object key/value pair expected around \"" + name.text + "\"");
            ++i_;
            if (atEnd() || t_[i_].kind != TokenKind::Colon)
                return fail("Object key/value pair expected around \"" + name.text + "\"");
            ++i_;
            Json v;
            if (!parseValue(v, depth)) return false;
            members.push_back({name.text, std::move(v)});
            if (atEnd()) return fail("Expected , or } after object element");
            TokenKind k = t_[i_].kind;
            if (k == TokenKind::CloseBrace) {
                ++i_;
                out = Json::object(std::move(members));
                return true;
            }
            if (k != TokenKind::Comma) return fail("Expected , or } after object element");
            ++i_;
            if (atEnd()) return fail("End of input during object");
        }
    }

    const std::vector<Token> &t_;
    size_t i_ = 0;
    std::string error_;
};

}  // namespace

JsonResult Json::parse(std::string_view text) {
    std::vector<Token> tokens;
    std::string error;
    if (!Tokeniser(text).run(tokens, error)) return JsonResult::failure(std::move(error));
    Parser parser(tokens);
    Json value;
    if (!parser.parseValue(value, 0)) return JsonResult::failure(parser.error());
    if (!parser.atEnd()) return JsonResult::failure("Extra data after input");
    return JsonResult::success(std::move(value));
}

}  // namespace protocol
