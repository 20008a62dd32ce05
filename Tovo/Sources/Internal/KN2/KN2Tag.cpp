#include "Tovo/Sources/Internal/KN2/KN2Tag.hpp"


namespace tovo::kn2 {

Tag::Tag(TagType tagType, std::optional<std::string> cardNumber, const std::shared_ptr<KarvoKN2Device>& reader)
    : reader(reader) {
    setTagType(tagType);
    setTagID(std::nullopt);
    setDataLabel(ScanDataType::csn);
    setData(std::move(cardNumber));
}

}  // namespace tovo::kn2
