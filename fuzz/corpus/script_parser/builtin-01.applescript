(*
Brindle calls the handler scan_received for every scan that a connected device delivers.

theScan is a record of strings (a value that is not there is the empty string):
	scan_data  - the scanned data: barcode, tag ID, EPC or measurement
	scan_label - what the data is: "Measure", "Barcode", "EPC", "CSN" or "PAC"
	scan_type  - the type of the tag
	timestamp  - when the scan was made, as "yyyy-MM-dd HH:mm:ss"
	tid_data   - the tag's TID
	user_data  - the tag's user data
	any_value  - the first of scan data, TID, user data and NDEF text that is not empty
	ndef_url   - the first URL of the tag's NDEF message
	ndef_text  - the first text of the tag's NDEF message
	ndef_0, ndef_1, ... - each NDEF record: its text, else its URL, else its payload in hex
	ndef_count - the number of NDEF records

theDevice is a record of strings:
	device_name - the name of the device
	device_type - the kind of device
*)
on scan_received(theScan, theDevice)
	if scan_data of theScan is not "" then
		set theMessage to (scan_label of theScan) & ": " & (scan_data of theScan)
	else
		set theMessage to any_value of theScan
	end if
	display dialog theMessage with title (device_name of theDevice) buttons {"OK"} default button "OK" giving up after 3
end scan_received
