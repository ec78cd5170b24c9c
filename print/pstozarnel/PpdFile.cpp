#include "PpdFile.h"

#include <cstdlib>
#include <cstring>

namespace {
const size_t kMaxChoiceLength = 40;
}

PpdFile::PpdFile() : PpdFile(std::getenv("PPD")) {}

PpdFile::PpdFile(const char* path)
{
    if (path != nullptr && *path != '\0')
        ppd_ = ppdOpenFile(path);
}

PpdFile::~PpdFile()
{
    if (ppd_ != nullptr)
        ppdClose(ppd_);
}

bool PpdFile::DefaultChoice(const char* optionName, std::string& out) const
{
    if (ppd_ == nullptr || optionName == nullptr)
        return false;
    ppd_option_t* option = ppdFindOption(ppd_, optionName);
    if (option == nullptr)
        return false;
    out.assign(option->defchoice, strnlen(option->defchoice, kMaxChoiceLength));
    return true;
}

bool PpdFile::ShortNickName(std::string& out) const
{
    if (ppd_ == nullptr)
        return false;
    ppd_attr_t* attr = ppdFindAttr(ppd_, "ShortNickName", nullptr);
    if (attr == nullptr || attr->value == nullptr)
        return false;
    out = attr->value;
    return true;
}
