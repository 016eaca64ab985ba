#pragma once
// Resources of FileSortivo.dll that the windows use.
#define IDI_SORTIVO 101
