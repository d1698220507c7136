#pragma once

// The sixteen groups as the host app knows them: key and name, written out literally and in
// order, so that a renamed or reordered group fails the tests that compare against it.

#include <string>
#include <utility>
#include <vector>

namespace typewarden::test {

inline const std::vector<std::pair<std::string, std::string>>& pinnedGroups() {
  static const std::vector<std::pair<std::string, std::string>> groups = {
      {"image_common", "常用圖片 (PNG / JPG / WEBP / HEIC / GIF)"},
      {"image_svg", "SVG 向量圖形"},
      {"image_pro", "專業影像 (TIFF, BMP)"},
      {"md", "Markdown 筆記文件"},
      {"csv", "CSV / TSV 試算數據"},
      {"json", "JSON / JSONL 結構化資料"},
      {"pptx", "PowerPoint 簡報"},
      {"docx", "Word 文件"},
      {"xlsx", "Excel 試算表"},
      {"pdf", "PDF 文件"},
      {"xml", "XML / Plist 標記資料"},
      {"java", "Java 原始碼"},
      {"groovy", "Groovy / Gradle 腳本"},
      {"gsp", "GSP 頁面範本"},
      {"js", "JavaScript / CSS 樣式"},
      {"txt", "純文字文件 (TXT / LOG)"},
  };
  return groups;
}

}  // namespace typewarden::test
