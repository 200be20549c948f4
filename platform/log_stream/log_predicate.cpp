// See log_predicate.hpp: a small recursive-descent reader of the predicate
// text into a tree of comparisons.
#include "platform/log_stream/log_predicate.hpp"

#include <cctype>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

namespace hvx::platform::log_stream {
namespace {

// Turns predicate text into a callable test in two passes: tokens_of splits the text, then the
// parser descends from OR through AND and NOT to single comparisons. Each level returns a closure
// that holds copies of its operands, so the finished test needs neither the tokens nor the parser.
// A failure at any level comes back as an empty optional and ends as a null result from
// log_predicate::parse; there is no partial predicate.
enum class token_kind { word, text, number, op, open, close, end };

struct token {
  token_kind kind = token_kind::end;
  std::string value;
};

std::string upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
  // char may hold for non-ASCII bytes.
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The text as tokens; none when a quote is left open or a character is foreign.
std::optional<std::vector<token>> tokens_of(const std::string& text) {
  std::vector<token> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    char const c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      while (j < text.size() && (std::isalnum(static_cast<unsigned char>(text[j])) || text[j] == '_')) ++j;
      tokens.push_back({token_kind::word, text.substr(i, j - i)});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])))) {
      // The first character, a digit or a minus with a digit after it, has been checked already,
      // so -12 becomes one token.
      std::size_t j = i + 1;
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      tokens.push_back({token_kind::number, text.substr(i, j - i)});
      i = j;
    } else if (c == '\'' || c == '"') {
      std::string value;
      std::size_t j = i + 1;
      for (; j < text.size() && text[j] != c; ++j) {
        // A backslash is dropped and the character after it taken as it stands, so an escaped
        // quote does not end the text and \n yields the letter n.
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        value += text[j];
      }
      if (j >= text.size()) return std::nullopt;
      tokens.push_back({token_kind::text, value});
      i = j + 1;
    } else if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? token_kind::open : token_kind::close, std::string(1, c)});
      ++i;
    } else {
      // Longer operators come before their own prefixes, as the first match wins: with = ahead of
      // ==, the text == would become two tokens and the comparison would fail.
      static const char* const operators[] = {"==", "!=", "<>", "&&", "||", "=", "!"};
      bool found = false;
      for (const char* op : operators) {
        std::string const o(op);
        if (text.compare(i, o.size(), o) == 0) {
          tokens.push_back({token_kind::op, o});
          i += o.size();
          found = true;
          break;
        }
      }
      if (!found) return std::nullopt;
    }
  }
  // The closing end token lets the parser peek without a bounds check, even for blank text.
  tokens.push_back({token_kind::end, ""});
  return tokens;
}

using test = std::function<bool(const log_event&)>;

// The event's property by its key path: a text or a number.
struct property {
  // property_of sets just one of the two, and comparison() tells the kind of property by whether
  // number is set.
  std::function<std::string(const log_event&)> text;
  std::function<std::int64_t(const log_event&)> number;
};

// Keys are matched with their exact case, unlike the keywords. An unknown key makes the whole
// predicate fail to parse.
std::optional<property> property_of(const std::string& key) {
  using e = const log_event&;
  if (key == "process") return property{[](e ev) { return ev.process; }, nullptr};
  if (key == "category") return property{[](e ev) { return ev.category; }, nullptr};
  if (key == "subsystem") return property{[](e ev) { return ev.subsystem; }, nullptr};
  if (key == "sender") return property{[](e ev) { return ev.sender; }, nullptr};
  if (key == "composedMessage") return property{[](e ev) { return ev.composed_message; }, nullptr};
  if (key == "processImagePath") return property{[](e ev) { return ev.process_image_path; }, nullptr};
  if (key == "senderImagePath") return property{[](e ev) { return ev.sender_image_path; }, nullptr};
  if (key == "processIdentifier") {
    return property{nullptr, [](e ev) { return static_cast<std::int64_t>(ev.process_identifier); }};
  }
  if (key == "threadIdentifier") {
    return property{nullptr, [](e ev) { return static_cast<std::int64_t>(ev.thread_identifier); }};
  }
  return std::nullopt;
}

class parser {
 public:
  explicit parser(std::vector<token> tokens) : tokens_(std::move(tokens)) {}

  std::optional<test> whole() {
    auto t = disjunction();
    // Tokens left over after a complete expression are an error, as in process == "a" "b".
    if (!t || peek().kind != token_kind::end) return std::nullopt;
    return t;
  }

 private:
  const token& peek() const { return tokens_[at_]; }
  // Stays on the end token once there, so at_ never leaves the vector.
  token next() { return tokens_[at_ < tokens_.size() - 1 ? at_++ : at_]; }
  bool is_keyword(const char* word) const { return peek().kind == token_kind::word && upper(peek().value) == word; }
  bool is_op(const char* op) const { return peek().kind == token_kind::op && peek().value == op; }

  std::optional<test> disjunction() {
    auto left = conjunction();
    // Each operand is a whole conjunction, so a OR b AND c is read as a OR (b AND c). Repeated ORs
    // nest to the left.
    while (left && (is_keyword("OR") || is_op("||"))) {
      next();
      auto right = conjunction();
      if (!right) return std::nullopt;
      left = [a = *left, b = *right](const log_event& e) { return a(e) || b(e); };
    }
    return left;
  }

  std::optional<test> conjunction() {
    auto left = negation();
    // Operands come from negation(), so NOT a AND b is read as (NOT a) AND b.
    while (left && (is_keyword("AND") || is_op("&&"))) {
      next();
      auto right = negation();
      if (!right) return std::nullopt;
      left = [a = *left, b = *right](const log_event& e) { return a(e) && b(e); };
    }
    return left;
  }

  std::optional<test> negation() {
    if (is_keyword("NOT") || is_op("!")) {
      next();
      auto inner = negation();
      if (!inner) return std::nullopt;
      return [a = *inner](const log_event& e) { return !a(e); };
    }
    if (peek().kind == token_kind::open) {
      next();
      // Parentheses start again at the loosest level, which is how an OR can become an operand of
      // AND or NOT.
      auto inner = disjunction();
      if (!inner || peek().kind != token_kind::close) return std::nullopt;
      next();
      return inner;
    }
    return comparison();
  }

  std::optional<test> comparison() {
    if (peek().kind != token_kind::word) return std::nullopt;
    auto prop = property_of(next().value);
    if (!prop) return std::nullopt;
    std::string op;
    if (peek().kind == token_kind::op) {
      op = next().value;
      if (op == "=") op = "==";
      if (op == "<>") op = "!=";
      // The tokenizer gives &&, || and ! the same kind as the comparisons, so they have to be
      // turned away here.
      if (op != "==" && op != "!=") return std::nullopt;
    } else if (peek().kind == token_kind::word) {
      op = upper(next().value);
      if (op != "BEGINSWITH" && op != "ENDSWITH" && op != "CONTAINS") return std::nullopt;
    } else {
      return std::nullopt;
    }
    // When the text stops after the operator this is the end token, which both kind checks below
    // refuse.
    token const value = next();
    if (prop->number) {
      // Numbers can only be tested for equality, and a quoted number does not count:
      // processIdentifier == "12" is refused.
      if (value.kind != token_kind::number || (op != "==" && op != "!=")) return std::nullopt;
      // The token is digits with at most a leading minus, so the conversion needs no check for
      // stray characters; a value beyond 64 bits is clamped to the nearest limit.
      std::int64_t const n = std::strtoll(value.value.c_str(), nullptr, 10);
      bool const equal = op == "==";
      // One closure serves both operators. For != 5 equal is false: an event with 7 gives false ==
      // false, a match, and one with 5 gives true == false, no match.
      return [get = prop->number, n, equal](const log_event& e) { return (get(e) == n) == equal; };
    }
    if (value.kind != token_kind::text) return std::nullopt;
    auto get = prop->text;
    std::string const v = value.value;
    if (op == "==") return [get, v](const log_event& e) { return get(e) == v; };
    if (op == "!=") return [get, v](const log_event& e) { return get(e) != v; };
    // rfind with position 0 can match only at the start, so it does not search the rest of the
    // text.
    if (op == "BEGINSWITH") return [get, v](const log_event& e) { return get(e).rfind(v, 0) == 0; };
    if (op == "ENDSWITH") {
      return [get, v](const log_event& e) {
        auto const s = get(e);
        // The size test has to come first: for a shorter s the unsigned subtraction would wrap and
        // compare would throw. With "kernel" and "nel" the comparison starts at position 3.
        return s.size() >= v.size() && s.compare(s.size() - v.size(), v.size(), v) == 0;
      };
    }
    // Only CONTAINS is left here, since other operators were refused above.
    return [get, v](const log_event& e) { return get(e).find(v) != std::string::npos; };
  }

  std::vector<token> tokens_;
  std::size_t at_ = 0;
};

class tree_predicate : public log_predicate {
 public:
  explicit tree_predicate(test t) : test_(std::move(t)) {}
  bool matches(const log_event& event) const override { return test_(event); }

 private:
  test test_;
};

}  // namespace

std::unique_ptr<log_predicate> log_predicate::parse(const std::string& text) {
  auto tokens = tokens_of(text);
  if (!tokens) return nullptr;
  auto t = parser(std::move(*tokens)).whole();
  if (!t) return nullptr;
  return std::make_unique<tree_predicate>(std::move(*t));
}

}  // namespace hvx::platform::log_stream
