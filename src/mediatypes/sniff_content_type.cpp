// SniffContentType: the first matching row of the SignatureList.
#include "mediatypes/sniff_content_type.h"

#include "mediatypes/signature_list.h"

namespace dirserve::mediatypes {

std::string_view SniffContentType(std::string_view content) {
  content = content.substr(0, kSniffLength);
  const std::size_t white_space = LeadingWhiteSpace(content);
  for (const Signature& signature : kSignatureList) {
    if (Matches(signature, content, white_space)) {
      return signature.media_type;
    }
  }
  return kOctetStream;
}

}  // namespace dirserve::mediatypes
