/*
 * Runs a small temporary file through TextReader, FileLineSource and Tokenizer to check line ends
 * and line counting together.
 */
#include "driver/file_lines.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrel {
namespace {

TEST(FileLineSource, ReadsCrLfLinesAndTheLastLineWithoutLineEnd) {
  // mkstemp writes the chosen name over the X's, so this must be a writable array.
  char path[] = "/tmp/kestrel_lines_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "one\r\n\r\n two";
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  platform::TextReader reader;
  ASSERT_TRUE(reader.Open(path));
  FileLineSource src(reader);
  Tokenizer tok;
  tok.Source = &src;
  std::string text;
  std::string words;
  int kind;
  while ((kind = tok.NextToken(text)) != EndOfSource) {
    if (kind == Word) words += text + " ";
  }
  EXPECT_EQ(words, "ONE TWO ");
  // "one", the empty line and " two" make three lines.
  EXPECT_EQ(tok.LineNumber, 3);
  std::remove(path);
}

}  // namespace
}  // namespace kestrel
