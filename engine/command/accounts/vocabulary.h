#pragma once
// The vocabulary the engine ships: the VOC of a new account in each flavour, and the files that
// an account and an installation are given. Generated from data/vocabulary/vocabulary.tsv.

#include <span>

#include "base/str.h"

namespace kestrune {

/// One VOC record: its id and its text, fields separated by field marks. A text may hold
/// "{HOME}", which stands for the installation's directory (`vocabulary_text`).
struct VocabularyRecord {
  STR id;
  STR record;
};

/// The VOC of new accounts of one flavour, its records in ascending order of id.
struct VocabularyFlavour {
  STR name;     // the template's name, a part of NEWACC: NEWACC (IDEAL), INFORMATION, PICK, ...
  int flavour;  // the flavour's number (base/values/at_variables.h)
  std::span<const VocabularyRecord> records;
};

/// A file that a VOC record of the vocabulary names.
struct ShippedFile {
  STR name;       // the VOC record's id
  STR data_path;  // relative paths lie in the account; "{HOME}/..." in the installation
  STR dict_path;  // empty: none; equal to `data_path`: the file is its own dictionary
  int type;       // the data file's type (1, 19 or 30); 0: the account maker makes it itself
  bool multi_level;
  std::span<const STR> parts;  // a multi-level file's data files
};

/// Every flavour's vocabulary, the IDEAL template first.
std::span<const VocabularyFlavour> vocabulary_flavours();

/// The files the vocabulary's F records name.
std::span<const ShippedFile> shipped_files();

}  // namespace kestrune
