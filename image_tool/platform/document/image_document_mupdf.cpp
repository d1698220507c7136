#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/document/mupdf_context.h"
#include "platform/document/mupdf_image.h"
#include "platform/image_codec.h"
#include "platform/image_document.h"

namespace pw {

namespace {

bool endsWith(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i) {
    char c = s[s.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// The document type the content announces, or nullptr when it is none of the documents read here.
const char* documentType(std::string_view bytes, const std::string& name) {
  if (bytes.substr(0, 5) == "%PDF-") return "application/pdf";
  std::string_view head = bytes.substr(0, 4096);
  size_t start = head.find_first_not_of(" \t\r\n\xef\xbb\xbf");
  if (start != std::string_view::npos && head[start] == '<' &&
      head.find("<svg") != std::string_view::npos) {
    return "image/svg+xml";
  }
  if (bytes.substr(0, 4) == "PK\x03\x04" && (endsWith(name, ".xps") || endsWith(name, ".oxps"))) {
    return "application/vnd.ms-xpsdocument";
  }
  return nullptr;
}

// --- SVG limits ---
//
// The SVG renderer walks elements recursively (a deep enough nesting overflows the stack) and
// draws the target of every <use> anew each time it is reached (uses of uses multiply). Both are
// measured on the markup before the renderer sees it.

// Deepest element nesting accepted; drawings made by people or tools stay far below it.
constexpr size_t MAX_SVG_DEPTH = 256;
// Most elements drawn once every <use> is expanded.
constexpr uint64_t MAX_SVG_EXPANSION = 2000000;
// Deepest chain of elements and <use> targets followed while counting.
constexpr int MAX_SVG_USE_CHAIN = 4096;

struct SvgElement {
  std::vector<size_t> children;
  std::string href;  // a <use>'s "#id" target, without the '#'
  bool isUse = false;
};

// The value of attribute name in an element's attribute text; empty when absent.
std::string attributeValue(std::string_view attrs, std::string_view name) {
  size_t pos = 0;
  while (pos < attrs.size()) {
    size_t eq = attrs.find('=', pos);
    if (eq == std::string_view::npos) break;
    size_t nameEnd = eq;
    while (nameEnd > pos && isspace(static_cast<unsigned char>(attrs[nameEnd - 1]))) --nameEnd;
    size_t nameStart = nameEnd;
    while (nameStart > pos && !isspace(static_cast<unsigned char>(attrs[nameStart - 1]))) {
      --nameStart;
    }
    size_t q = attrs.find_first_not_of(" \t\r\n", eq + 1);
    if (q == std::string_view::npos || (attrs[q] != '"' && attrs[q] != '\'')) break;
    size_t close = attrs.find(attrs[q], q + 1);
    if (close == std::string_view::npos) break;
    if (attrs.substr(nameStart, nameEnd - nameStart) == name) {
      return std::string(attrs.substr(q + 1, close - q - 1));
    }
    pos = close + 1;
  }
  return "";
}

class SvgMeasure {
 public:
  bool check(std::string_view text, std::string* err) {
    if (!parse(text, err)) return false;
    uint64_t total = 0;
    for (size_t root : roots_) {
      total += cost(root, 0);
      if (total > MAX_SVG_EXPANSION || tooLong_) {
        *err = "the SVG document expands to too many elements";
        return false;
      }
    }
    return true;
  }

 private:
  // Elements, their nesting, ids and <use> targets. Comments, CDATA, declarations and processing
  // instructions are skipped; attribute values may hold '>'.
  bool parse(std::string_view text, std::string* err) {
    std::vector<size_t> open;
    size_t pos = 0;
    while ((pos = text.find('<', pos)) != std::string_view::npos) {
      std::string_view rest = text.substr(pos);
      auto skipTo = [&](std::string_view end) {
        size_t stop = text.find(end, pos);
        pos = stop == std::string_view::npos ? text.size() : stop + end.size();
      };
      if (rest.substr(0, 4) == "<!--") {
        skipTo("-->");
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        skipTo("]]>");
      } else if (rest.substr(0, 2) == "<?") {
        skipTo("?>");
      } else if (rest.substr(0, 2) == "<!") {
        size_t bracket = text.find('[', pos), close = text.find('>', pos);
        skipTo(bracket < close ? "]>" : ">");
      } else if (rest.substr(0, 2) == "</") {
        if (!open.empty()) open.pop_back();
        skipTo(">");
      } else {
        size_t end = pos + 1;
        char quote = 0;
        for (; end < text.size(); ++end) {
          char c = text[end];
          if (quote != 0) {
            if (c == quote) quote = 0;
          } else if (c == '"' || c == '\'') {
            quote = c;
          } else if (c == '>') {
            break;
          }
        }
        std::string_view tag = text.substr(pos + 1, end - pos - 1);
        bool selfClosing = !tag.empty() && tag.back() == '/';
        size_t nameEnd = tag.find_first_of(" \t\r\n/");
        std::string_view name = tag.substr(0, nameEnd);
        std::string_view attrs = nameEnd == std::string_view::npos ? "" : tag.substr(nameEnd);

        size_t index = elements_.size();
        elements_.emplace_back();
        SvgElement& element = elements_.back();
        element.isUse = name == "use" || name == "svg:use";
        std::string id = attributeValue(attrs, "id");
        if (!id.empty()) ids_.emplace(id, index);
        if (element.isUse) {
          std::string href = attributeValue(attrs, "xlink:href");
          if (href.empty()) href = attributeValue(attrs, "href");
          if (!href.empty() && href[0] == '#') element.href = href.substr(1);
        }
        if (open.empty()) {
          roots_.push_back(index);
        } else {
          elements_[open.back()].children.push_back(index);
        }
        if (!selfClosing) {
          open.push_back(index);
          if (open.size() > MAX_SVG_DEPTH) {
            *err = "the SVG document is nested too deeply";
            return false;
          }
        }
        pos = end < text.size() ? end + 1 : end;
      }
    }
    return true;
  }

  // The elements drawn for element index with every <use> expanded, stopping early once past the
  // budget. A <use> that leads back to itself counts as past the budget.
  uint64_t cost(size_t index, int chain) {
    if (chain > MAX_SVG_USE_CHAIN) {
      tooLong_ = true;
      return MAX_SVG_EXPANSION + 1;
    }
    auto [it, fresh] = memo_.emplace(index, 0);
    if (!fresh) return it->second == 0 ? MAX_SVG_EXPANSION + 1 : it->second;  // 0: in progress
    uint64_t total = 1;
    const SvgElement& element = elements_[index];
    for (size_t child : element.children) {
      total += cost(child, chain + 1);
      if (total > MAX_SVG_EXPANSION) break;
    }
    if (element.isUse && total <= MAX_SVG_EXPANSION) {
      auto target = ids_.find(element.href);
      if (target != ids_.end()) total += cost(target->second, chain + 1);
    }
    if (total > MAX_SVG_EXPANSION) total = MAX_SVG_EXPANSION + 1;
    memo_[index] = total;
    return total;
  }

  std::vector<SvgElement> elements_;
  std::vector<size_t> roots_;
  std::unordered_map<std::string, size_t> ids_;
  std::unordered_map<size_t, uint64_t> memo_;
  bool tooLong_ = false;
};

}  // namespace

bool loadDocumentImage(std::string_view bytes, const std::string& name, Image* image,
                       std::string* err) {
  if (bytes.empty()) {
    *err = "the file is empty";
    return false;
  }
  const char* type = documentType(bytes, name);
  if (type != nullptr && std::string_view(type) == "image/svg+xml" &&
      !SvgMeasure().check(bytes, err)) {
    return false;
  }
  fz_context* ctx = pwMupdfNewContext();
  if (ctx == nullptr) {
    *err = "the document engine cannot start";
    return false;
  }
  PwPixels pixels{};
  char error[PW_ERROR_SIZE] = {};
  int rc = pwMupdfLoadFirstPage(ctx, reinterpret_cast<const unsigned char*>(bytes.data()),
                                bytes.size(), type, MAX_IMAGE_PIXELS, &pixels, error);
  pwMupdfDropContext(ctx);
  if (rc != 0 || pixels.samples == nullptr) {
    *err = error[0] != '\0' ? error : "the document engine cannot read it";
    return false;
  }
  // The picture keeps the engine's bytes and frees them when it goes.
  std::shared_ptr<const void> owner(pixels.samples,
                                    [](const void* p) { std::free(const_cast<void*>(p)); });
  *image = Image(pixels.height, pixels.width, 4, pixels.samples,
                 static_cast<size_t>(pixels.width) * 4, std::move(owner));
  return true;
}

}  // namespace pw
