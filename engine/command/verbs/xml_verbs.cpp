// PREPARE.XML and RELEASE.XML: XML documents prepared under a name, to be read as XMLDATA files.

#include "command/verbs.h"
#include "xml/dom/prepared.h"

namespace kestrune {
namespace {

int verb_PREPARE_XML(std::span<const std::string> words) { return xml_prepare_verb(words); }
int verb_RELEASE_XML(std::span<const std::string> words) { return xml_release_verb(words); }

const VerbRows xml_verbs{{{49, "PREPARE.XML", verb_PREPARE_XML}, {54, "RELEASE.XML", verb_RELEASE_XML}}};

}  // namespace
}  // namespace kestrune
