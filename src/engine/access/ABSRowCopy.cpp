/*
 * Copies every row of one dataset into another through the framework dataset interface. CopyRows
 * runs a RowCopy that walks the source from its first row, inserting and posting one destination
 * row per source row. Each field is copied by name through CopyFieldValue. A failure is either
 * rethrown or, with ContinueOnError, appended to the shared error text and remembered as a false
 * result. Progress goes every few rows to the options' callback, which may stop the copy, and the
 * source is returned to its bookmark afterwards.
 */
#include "engine/access/ABSRowCopy.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/access/ABSRowCopyValues.h"
#include "engine/base/ABSExcept.h"
#include "framework/Exception.h"
#include "framework/Format.h"
#include "framework/Stream.h"

namespace tabshift {
namespace {

// The whole BLOB is read from position 0 into a buffer sized from the stream. An empty BLOB yields
// an empty vector without a read.
std::vector<uint8_t> ReadBlob(TField& field) {
  std::unique_ptr<TStream> stream = field.DataSet().CreateBlobStream(field, bmRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream->Size()));
  stream->SetPosition(0);
  if (!bytes.empty()) stream->ReadBuffer(bytes.data(), bytes.size());
  return bytes;
}

void WriteBlob(TField& field, std::span<const uint8_t> bytes) {
  std::unique_ptr<TStream> stream = field.DataSet().CreateBlobStream(field, bmWrite);
  // The write stream is created even when bytes is empty; only the buffer write is skipped.
  if (!bytes.empty()) stream->WriteBuffer(bytes.data(), bytes.size());
}

// The source field of a definition: the field at the same position when every definition has
// one, otherwise the field of that name.
TField* SourceField(TDataSet& source, int position) {
  // Matching counts mean Fields() lines up with FieldDefs() by position. Otherwise the lookup is
  // by name and may return null, which CopyField reports.
  if (source.FieldCount() == source.FieldDefs().Count()) return &source.Fields()[position];
  return source.FindField(source.FieldDefs()[position].Name);
}

class RowCopy {
 public:
  RowCopy(TDataSet& source, TDataSet& destination, const TABSRowCopyOptions& options, bool& go_on,
          std::string& error_text)
      : source_(source),
        destination_(destination),
        options_(options),
        go_on_(go_on),
        error_text_(error_text) {}

  bool Run() {
    // Pending edits on the source are resolved and the source refreshed, so RecordCount matches
    // the rows about to be walked.
    source_.CheckBrowseMode();
    source_.Refresh();
    const int64_t count = source_.RecordCount();
    const int64_t range = options_.ProgressEnd - options_.ProgressStart;
    // This gives the number of rows between progress reports. With range 100 and 250 rows, step is
    // 250 / 100 + 1 = 3, and a zero range gives step 1 instead of dividing by zero.
    const int64_t step = range == 0 ? 1 : count / range + 1;
    const TBookmark position = source_.GetBookmark();
    source_.First();
    int64_t record_no = 1;
    while (!source_.Eof()) {
      CopyRow(record_no);
      ++record_no;
      source_.Next();
      // Here record_no - 2 is the number of rows copied minus one. So the first report comes after
      // row 1, and later ones every min(step, 30) rows; 10000 rows give step 101, capped to 30.
      if ((record_no - 2) % std::min<int64_t>(step, 30) == 0 && !ReportProgress(record_no, count)) {
        break;
      }
    }
    // The source position is restored only when a bookmark was obtained. A stop from
    // ReportProgress also reaches this restore.
    if (!position.empty()) source_.GotoBookmark(position);
    return result_;
  }

 private:
  void CopyRow(int64_t record_no) {
    destination_.Insert();
    // Fields are walked by source definition position, not by destination layout.
    for (int i = 0; i < source_.FieldDefs().Count(); ++i) CopyField(i, record_no);
    try {
      destination_.Post();
    } catch (const Exception& error) {
      error_text_ +=
          Format("Error copying table \"%s\". Record #%d was not imported due to error: %s\r\n",
                 {options_.TableName, record_no, error.Message()}) +
          "\r\n";
      try {
        // The failed insert is cancelled, so the next row starts with its own Insert.
        destination_.Cancel();
      } catch (const Exception&) {
        // The record failed already; a failure to drop it changes nothing.
      }
      Failed();
    }
  }

  void CopyField(int position, int64_t record_no) {
    TField* source = SourceField(source_, position);
    if (source == nullptr) {
      try {
        // Raising and catching at once gives the error the engine's formatted message. Inside the
        // handler, Failed can rethrow it when errors are not collected.
        RaiseEngineErrorFmt(native_error::kFieldNotSupported,
                            "Field type is not supported by this version of the framework. "
                            "Table: '%s', field: '%s'",
                            {options_.TableName, source_.FieldDefs()[position].Name});
      } catch (const EABSException& error) {
        error_text_ += error.Message() + "\r\n";
        Failed();
      }
      return;
    }
    TField* destination = destination_.FindField(source->FieldName());
    // Fields the destination lacks are skipped silently.
    if (destination == nullptr) return;
    try {
      CopyFieldValue(*source, *destination);
    } catch (const Exception& error) {
      error_text_ += Format(
          "Error copying table \"%s\". Record #%d, field '%s' was copied with Null value due to "
          "error: %s\r\n",
          {options_.TableName, record_no, source->FieldName(), error.Message()});
      try {
        // After a failed value copy the destination field is cleared, so the row is still posted
        // with NULL there.
        destination->Clear();
      } catch (const Exception&) {
        // The field keeps whatever it holds; the error above is reported.
      }
      Failed();
    }
  }

  // Raises the current error again unless errors are collected.
  void Failed() {
    // A bare throw rethrows the exception being handled, so Failed must only be called from inside
    // a catch handler.
    if (!options_.ContinueOnError) throw;
    result_ = false;
  }

  bool ReportProgress(int64_t record_no, int64_t count) {
    if (!options_.Progress) return true;
    const int64_t range = options_.ProgressEnd - options_.ProgressStart;
    // This is the share of rows done. After 125 of 250 rows with range 100, done is 125 * 100 /
    // 250 = 50, which is added to ProgressStart; a count of 0 is treated as 1.
    const double done = static_cast<double>(record_no - 1) * static_cast<double>(range) /
                        static_cast<double>(std::max<int64_t>(count, 1));
    options_.Progress(options_.ProgressStart + static_cast<int>(std::lround(done)), source_,
                      go_on_);
    if (go_on_) return true;
    // A stop is recorded as text and a false result, not as an exception.
    error_text_ += "Terminated by User.";
    error_text_ += "\r\n";
    result_ = false;
    return false;
  }

  TDataSet& source_;
  TDataSet& destination_;
  const TABSRowCopyOptions& options_;
  bool& go_on_;
  std::string& error_text_;
  bool result_ = true;
};

}  // namespace

bool CopyRows(TDataSet& source, TDataSet& destination, const TABSRowCopyOptions& options,
              bool& go_on, std::string& error_text) {
  return RowCopy(source, destination, options, go_on, error_text).Run();
}

void CopyFieldValue(TField& source, TField& destination) {
  const TFieldType source_type = source.DataType();
  const TFieldType destination_type = destination.DataType();
  // Branch order decides the conversion. VarBytes is checked first, and its value is written only
  // when it differs from the destination's.
  if (source_type == ftVarBytes) {
    if (source.AsVariant() != destination.AsVariant()) destination.SetAsVariant(source.AsVariant());
  } else if (source_type == ftLargeint && source.IsNull()) {
    destination.Clear();
  } else if (source_type == ftLargeint && destination_type == ftLargeint) {
    destination.SetAsLargeInt(source.AsLargeInt());
  } else if (source.IsBlob() && destination.IsBlob()) {
    const std::vector<uint8_t> bytes = ReadBlob(source);
    // A BLOB-to-BLOB copy writes the bytes after WithoutGraphicHeader. Wide strings and BLOBs
    // convert through WideTextToBlobBytes and BlobBytesToWideText.
    WriteBlob(destination, WithoutGraphicHeader(bytes));
  } else if (source_type == ftWideString && destination.IsBlob()) {
    WriteBlob(destination, WideTextToBlobBytes(source.AsWideString()));
  } else if (source.IsBlob() && destination_type == ftWideString) {
    destination.SetAsWideString(BlobBytesToWideText(ReadBlob(source)));
  } else if (destination_type == ftLargeint && source_type != ftLargeint && !source.IsNull()) {
    destination.SetAsLargeInt(int64_t{source.AsInteger()});
  } else if (source.IsNull()) {
    destination.Clear();
  } else {
    // All remaining cases, non-null, go through the variant value.
    destination.SetAsVariant(source.AsVariant());
  }
}

}  // namespace tabshift
