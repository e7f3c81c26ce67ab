// The older NVX_C* interfaces over the current reader and writer.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "tests/writer/writer_test_util.h"

namespace writer_test {
namespace {

template <typename T>
struct SlotDeleter {
  void operator()(T* object) const { delete object; }
};
template <typename T>
using Owned = std::unique_ptr<T, SlotDeleter<T>>;

using LegacyReaderTest = WriterTest;
using LegacyWriterTest = WriterTest;

std::string Digits(size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) text += static_cast<char>('0' + i % 10);
  return text;
}

TEST_F(LegacyReaderTest, SeekReturnsTheNewPosition) {
  store().PutObject(kBucket, kObject, Digits(1000));
  Owned<NVX_CWebFileReader> reader(CreateCWebFileReader());
  ASSERT_NE(nullptr, reader);
  ASSERT_EQ(1, reader->Open(MakeBstr(kStorageName)));
  EXPECT_EQ(1000, reader->GetFileSize());
  EXPECT_EQ(100, reader->Seek(100, 0));
  EXPECT_EQ(990, reader->Seek(-10, 2));
  EXPECT_EQ(995, reader->Seek(5, 1));
  char buffer[8] = {};
  EXPECT_EQ(5, reader->Read(buffer, 8));
  EXPECT_EQ(Digits(1000).substr(995), std::string(buffer, 5));
  EXPECT_EQ(1, reader->Close());
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
}

TEST_F(LegacyReaderTest, MediaFileIsAlwaysReadFromTheService) {
  const std::string media = "oss://AKID:SECRETKEY@127.0.0.1:9000/bkt/clip.m4s?sdk=amazon";
  store().PutObject(kBucket, "clip.m4s", Digits(300));
  for (int round = 0; round < 2; ++round) {
    Owned<NVX_CWebFileReader> reader(CreateCWebFileReader());
    ASSERT_EQ(1, reader->Open(MakeBstr(media)));
    char buffer[10] = {};
    ASSERT_EQ(10, reader->Read(buffer, 10));
  }
  EXPECT_EQ(2, store().Calls(Op::kCreateWebFile));
  EXPECT_EQ(2, store().Calls(Op::kGetWebFileSize));
  EXPECT_GE(store().Calls(Op::kReadWebFile), 2);
}

TEST_F(LegacyReaderTest, FailuresPassThrough) {
  Owned<NVX_CWebFileReader> reader(CreateCWebFileReader());
  EXPECT_EQ(-10, reader->Open(MakeBstr("/local/file")));
  EXPECT_EQ(-10, reader->Open(nullptr));
  EXPECT_EQ(-51, reader->Open(MakeBstr(kStorageName))) << "no such object";
  EXPECT_EQ(0, reader->GetFileSize());
  EXPECT_EQ(1, reader->Close());
}

TEST_F(LegacyWriterTest, AllFactoriesMakeTheSameClass) {
  Owned<NVX_CWebFileWriter> plain(CreateCWebFileWriter());
  Owned<NVX_CWebFileMultiPartWriter> multi(CreateCWebFileMultiPartWriter());
  Owned<NVX_CWebFileWriter2> second(CreateCWebFileWriter2());
  ASSERT_NE(nullptr, plain);
  ASSERT_NE(nullptr, multi);
  ASSERT_NE(nullptr, second);
  EXPECT_EQ(typeid(*plain), typeid(*multi));
  EXPECT_EQ(typeid(*plain), typeid(*second));
  EXPECT_NE(nullptr, dynamic_cast<NVX_CWebFileWriter2*>(plain.get()));
  EXPECT_NE(nullptr, dynamic_cast<NVX_CWebFileWriter2*>(multi.get()));
}

TEST_F(LegacyWriterTest, ForwardsEveryWriterSlot) {
  Owned<NVX_CWebFileWriter> base(CreateCWebFileMultiPartWriter());
  auto* writer = dynamic_cast<NVX_CWebFileWriter2*>(base.get());
  ASSERT_NE(nullptr, writer);
  EXPECT_EQ(1, writer->Open(MakeBstr("PutMode")));
  EXPECT_EQ(1, writer->SetOption(256, 0, 0));
  EXPECT_EQ(1, writer->AddOptionPair("opt", "val"));
  uint64_t continueValue = 0;
  ASSERT_EQ(1, writer->OpenMultiPart(MakeBstr(kStorageName), &continueValue));
  EXPECT_NE(0u, continueValue);
  EXPECT_EQ(-2, writer->Write("x", 1));
  EXPECT_EQ(4, writer->WritePart("tail", 4, 1));
  EXPECT_EQ(4, writer->WritePart("head", 4, 0));
  EXPECT_EQ(1, writer->SetNextContinueWrite());
  EXPECT_EQ(1, writer->Close());

  const auto open = store().Opens().at(0);
  EXPECT_EQ(13u, open.params.flags);
  EXPECT_EQ(2u, open.clientOptions.size());
  EXPECT_EQ(2u, store().PendingParts(continueValue).size());
  EXPECT_EQ(2u, store().Writes().size());
  EXPECT_EQ(1u, store().Writes().at(1).part.partNumber);

  ASSERT_EQ(1, writer->Open(MakeBstr(kOtherName)));
  EXPECT_EQ(3, writer->Write("abc", 3));
  EXPECT_EQ(3, writer->GetFileSize());
  EXPECT_EQ(1, writer->Seek(1, 0));
  EXPECT_EQ(1, writer->Close());
  EXPECT_EQ("abc", store().GetObject(kBucket, "other.bin").value_or("<none>"));
}

TEST_F(LegacyWriterTest, FailureCodesPassThroughUnchanged) {
  Owned<NVX_CWebFileWriter2> writer(CreateCWebFileWriter2());
  EXPECT_EQ(-1, writer->Write("x", 1));
  EXPECT_EQ(-1, writer->GetFileSize());
  EXPECT_EQ(-1, writer->Seek(0, 0));
  EXPECT_EQ(-2, writer->WritePart("x", 1, 0));
  EXPECT_EQ(-10, writer->Open(nullptr));
  store().FailNext(Op::kCreateWebFile);
  EXPECT_EQ(-151, writer->Open(MakeBstr(kStorageName)));
  store().FailNext(Op::kCreateWebClient);
  EXPECT_EQ(-150, writer->OpenMultiPart(MakeBstr(kStorageName), nullptr));
}

TEST_F(LegacyWriterTest, DeletingAnOpenWriterClosesItsFile) {
  NVX_CWebFileWriter* writer = CreateCWebFileWriter();
  ASSERT_EQ(1, writer->Open(MakeBstr(kStorageName)));
  ASSERT_EQ(5, writer->Write("saved", 5));
  delete writer;
  EXPECT_EQ("saved", store().GetObject(kBucket, kObject).value_or("<none>"));
  EXPECT_EQ(0, store().LiveFiles());
  EXPECT_EQ(0, store().LiveClients());
}

}  // namespace
}  // namespace writer_test
