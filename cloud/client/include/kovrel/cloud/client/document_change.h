#pragma once

#include "kovrel/cloud/client/document_snapshot.h"

namespace kovrel::cloud::client {

// One change of a live query's result. Applied in the order a snapshot lists them, the changes
// turn the previous result into the new one: `oldIndex` is the document's place before this
// change (after the earlier changes of the same snapshot; -1 for an addition), `newIndex` its
// place after it (-1 for a removal).
struct DocumentChange {
  enum class Type { Added, Modified, Removed };

  Type type = Type::Added;
  DocumentSnapshot document;  // for a removal: the document as it was
  int oldIndex = -1;
  int newIndex = -1;
};

}  // namespace kovrel::cloud::client
