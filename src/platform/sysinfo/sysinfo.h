#pragma once
// Product version library, loaded at run time by name ("sysinfo").
extern "C" {
// Writes the zero-terminated version text into buffer; false when it does not fit.
bool GetProductVer(char* buffer, int size);
bool GetProductBuildVer(char* buffer, int size);
}
