// The dialog base's help table: which popup of the help file each control's
// help request (WM_HELP) opens.

#include "dialog_help.h"

#include <iterator>

namespace {

// {control id, popup context}, by context.
constexpr HelpRow kRows[] = {
    {1127, 173}, {1128, 173}, {1129, 173}, {1130, 173}, {1133, 173}, {1147, 174}, {1148, 174}, {1242, 174},
    {1239, 174}, {1141, 175}, {1136, 175}, {1142, 176}, {1137, 176}, {1143, 177}, {1138, 177}, {1144, 178},
    {1139, 178}, {1134, 179}, {1135, 180}, {1154, 181}, {1153, 182}, {1151, 183}, {1155, 183}, {1069, 184},
    {1014, 184}, {1249, 184}, {1211, 184}, {1226, 184}, {1201, 184}, {1065, 185}, {1071, 186}, {1016, 186},
    {1070, 187}, {1015, 187}, {1068, 188}, {1013, 188}, {1066, 189}, {1011, 189}, {1237, 189}, {1216, 189},
    {1067, 190}, {1012, 190}, {1246, 190}, {9, 190}, {1332, 191}, {1299, 191}, {1323, 191}, {1324, 191}, {1325, 191},
    {1326, 191}, {1309, 191}, {1310, 191}, {1311, 191}, {1312, 191}, {1298, 192}, {1327, 193}, {1313, 193},
    {1308, 193}, {1318, 193}, {1328, 193}, {1314, 193}, {1319, 193}, {1294, 194}, {1329, 195}, {1315, 195},
    {1320, 195}, {1295, 196}, {1330, 197}, {1316, 197}, {1321, 197}, {1331, 198}, {1317, 198}, {1322, 198},
    {1362, 198}, {1356, 198}, {1357, 198}, {1302, 199}, {1305, 199}, {1348, 199}, {1344, 199}, {1297, 200},
    {1337, 200}, {1303, 201}, {1306, 201}, {1333, 202}, {1010, 203}, {1346, 204}, {1342, 204}, {1336, 205},
    {1351, 206}, {1363, 207}, {1335, 207}, {1358, 207}, {1359, 207}, {1360, 207}, {1361, 207}, {1347, 207},
    {1352, 207}, {1353, 207}, {1354, 207}, {1355, 207}, {1343, 207}, {1372, 208}, {1367, 208}, {1366, 209},
    {1377, 210}, {1397, 211}, {1365, 211}, {1389, 211}, {1390, 211}, {1378, 211}, {1391, 211}, {1379, 211},
    {1373, 211}, {1368, 211}, {1400, 212}, {1369, 212}, {1401, 213}, {1380, 213}, {1402, 214}, {1392, 214},
    {1393, 214}, {1381, 214}, {1382, 214}, {1403, 215}, {1394, 215}, {1395, 215}, {1383, 215}, {1384, 215},
    {1374, 216}, {1370, 216}, {1396, 217}, {1385, 217}, {1387, 217}, {1375, 218}, {1371, 218}, {1405, 219},
    {1406, 219}, {1407, 219}, {1404, 219}, {1245, 220}, {1227, 220}, {1228, 220}, {1229, 220}, {1230, 220},
    {1236, 220}, {1235, 221}, {1232, 221}, {1234, 221}, {1243, 222}, {1240, 222}, {1244, 223}, {1241, 223},
    {1248, 224}, {1238, 225}, {1247, 226}, {1210, 227}, {1209, 227}, {1223, 228}, {1222, 228}, {1220, 229},
    {1218, 229}, {1221, 230}, {1219, 230}, {1225, 231}, {1217, 232}, {1195, 233}, {1190, 233}, {1196, 234},
    {1191, 234}, {1349, 234}, {1345, 234}, {1197, 235}, {1192, 235}, {1198, 236}, {1193, 236}, {1185, 237},
    {1186, 238}, {1187, 239}, {1338, 239}, {1188, 240}, {1340, 240}, {1189, 241}, {1339, 241}, {1199, 242},
    {1194, 242}, {1341, 242}, {1, 243}, {2, 244},
};

}  // namespace

// The span views the constant table itself, so it stays valid for the whole run and nothing is
// copied.
std::span<const HelpRow> HelpRows() { return kRows; }

std::vector<unsigned> HelpContextsOf(int controlId) {
  std::vector<unsigned> contexts;
  // The table is sorted by context, not by control id, so the search reads it to the end and
  // returns matches in context order: 1136 gives 175, an unknown id an empty list.
  for (const HelpRow& row : kRows)
    if (row.control == controlId) contexts.push_back(row.context);
  return contexts;
}

namespace {

// The byte lengths of the text's characters (a byte that starts no valid
// sequence counts as one character).
std::vector<std::size_t> CharacterStarts(std::string_view text) {
  // The list holds the offset of each character's first byte, not its length: a text of one, two
  // and one bytes gives 0, 1, 3.
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the UTF-8 length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >>
    // 4 is 0xE, so three. A stray continuation byte falls to the final 1.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is taken as a single byte, which also keeps the
    // check below from reading past the end.
    if (i + n > text.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) n = 1;
    // n is at least 1 here, so the loop always advances, even through malformed bytes.
    i += n;
  }
  return starts;
}

}  // namespace

FittedCaption FitCaption3D(std::string_view caption, int band, const std::function<int(std::string_view)>& width) {
  std::string text(caption);
  // A caption exactly as wide as the band still fits. The flag tells whether the text came through
  // uncut.
  if (width(text) <= band) return {text, true};
  std::vector<std::size_t> starts = CharacterStarts(text);
  // Five characters are the floor, so the result may still be wider than the band; a caption that
  // short comes back unchanged, with the flag false. If nothing fits, "Settings" goes through
  // "Sett...", "Set..." and "Se...", then stops.
  while (width(text) > band && starts.size() > 5) {
    // The last four characters give way to "...": one character fewer.
    text = text.substr(0, starts[starts.size() - 4]) + "...";
    // The offsets must be taken anew from the shortened text. From the second round on the last
    // four characters are one letter and the three dots, so each round costs one letter, and
    // cutting at a character start never splits a sequence.
    starts = CharacterStarts(text);
  }
  return {text, false};
}
