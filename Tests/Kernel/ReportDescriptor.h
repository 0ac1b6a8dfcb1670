#pragma once

// The report descriptor a TQ7 unit presents: a vendor page with the data reply (ID 1, 37 bytes)
// and change notifications (ID 2, 2 bytes) in, set-value reports (ID 2, 2 bytes) and the
// full-state report (ID 4, 62 bytes) out.
static const unsigned char tq7ReportDescriptor[] = {
    0x06, 0x00, 0xFF,   // usage page (vendor defined 0xFF00)
    0x09, 0x01,         // usage 1
    0xA1, 0x01,         // collection (application)
    0x15, 0x00,         //   logical minimum 0
    0x26, 0xFF, 0x00,   //   logical maximum 255
    0x75, 0x08,         //   report size 8
    0x85, 0x01,         //   report ID 1
    0x95, 0x25,         //   report count 37
    0x09, 0x02,         //   usage 2
    0x81, 0x02,         //   input (data, variable, absolute)
    0x85, 0x02,         //   report ID 2
    0x95, 0x02,         //   report count 2
    0x09, 0x03,         //   usage 3
    0x81, 0x02,         //   input
    0x09, 0x04,         //   usage 4
    0x91, 0x02,         //   output (data, variable, absolute)
    0x85, 0x04,         //   report ID 4
    0x95, 0x3E,         //   report count 62
    0x09, 0x05,         //   usage 5
    0x91, 0x02,         //   output
    0xC0                // end collection
};
