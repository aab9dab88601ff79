/*
 * Turns a JSON text into a tree of Json values by recursive descent, with no separate token pass.
 * One position moves forward through the text; parse() chooses the kind of value from its first
 * character and calls itself for members and elements. The first mismatch throws
 * std::runtime_error with the byte offset, so no partial tree is returned.
 */
#include "json_reader.hpp"

#include <cctype>
#include <cstdlib>

namespace velsa::test {
namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  Json document() {
    Json value = parse();
    skip();
    // Without this check "1 2" would parse as 1 and the rest go unnoticed.
    if (pos_ != text_.size()) fail("text after the value");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("JSON: " + what + " at " + std::to_string(pos_));
  }
  void skip() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Whitespace is consumed even when c is not there, so a failed take leaves pos_ on the next
  // token.
  bool take(char c) {
    skip();
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expect(char c) {
    if (!take(c)) fail(std::string("expected ") + c);
  }
  bool word(const char* w) {
    const std::string s = w;
    if (text_.compare(pos_, s.size(), s) == 0) {
      pos_ += s.size();
      return true;
    }
    return false;
  }
  std::string string() {
    expect('"');
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char c = text_[pos_++];
      if (c == '\\') {
        if (pos_ >= text_.size()) fail("bad escape");
        c = text_[pos_++];
        if (c == 'u') {
          out += static_cast<char>(std::strtol(text_.substr(pos_, 4).c_str(), nullptr, 16));
          pos_ += 4;
          continue;
        }
        if (c == 'n') c = '\n';
      } else if (static_cast<unsigned char>(c) < 0x20) {
        fail("control character in a string");
      }
      out += c;
    }
    // The loop also stops at the end of the text, so an unterminated string fails here.
    expect('"');
    return out;
  }
  Json parse() {
    skip();
    if (pos_ >= text_.size()) fail("unexpected end");
    const char c = text_[pos_];
    if (c == '{') {
      ++pos_;
      std::map<std::string, Json> object;
      if (take('}')) return {object};
      do {
        skip();
        const std::string key = string();
        expect(':');
        // A repeated key keeps its last value.
        object[key] = parse();
      } while (take(','));
      expect('}');
      return {object};
    }
    if (c == '[') {
      ++pos_;
      std::vector<Json> array;
      if (take(']')) return {array};
      // After a comma a value must follow: "[1,]" reaches the number branch at "]" and fails.
      do array.push_back(parse());
      while (take(','));
      expect(']');
      return {array};
    }
    if (c == '"') return {string()};
    if (word("true")) return {true};
    if (word("false")) return {false};
    if (word("null")) return {nullptr};
    char* end = nullptr;
    const double number = std::strtod(text_.c_str() + pos_, &end);
    if (end == text_.c_str() + pos_) fail("not a value");
    pos_ = static_cast<std::size_t>(end - text_.c_str());
    return {number};
  }

  // Held by reference, so the text must outlive the parser.
  const std::string& text_;
  std::size_t pos_ = 0;
};

}  // namespace

Json parse_json(const std::string& text) { return Parser(text).document(); }

}  // namespace velsa::test
