/*
 * Changes the shared prntLastError array through BoundedText, with the array's own size as limit.
 */
#include "PrntLastError.h"

#include "BoundedText.h"

void PrntLastErrorPrepend(const char* text)
{
    BoundedText::Prepend(prntLastError, sizeof prntLastError, text);
}

void PrntLastErrorSet(const char* text)
{
    BoundedText::Copy(prntLastError, sizeof prntLastError, text);
}
