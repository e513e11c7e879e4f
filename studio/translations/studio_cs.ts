<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="cs_CZ">
<context>
    <name>studio::ByteBuffer</name>
    <message>
        <source>The buffer holds data at %1, past the end of the chosen chip (%2 bytes). Fill that part with FF first, or choose a larger chip.</source>
        <translation>Buffer obsahuje data na adrese %1, za koncem zvoleného čipu (%2 bajtů). Nejdřív tu část vyplňte FF, nebo zvolte větší čip.</translation>
    </message>
    <message>
        <source>Typing</source>
        <translation>Psaní</translation>
    </message>
    <message>
        <source>Fill</source>
        <translation>Vyplnit</translation>
    </message>
</context>
<context>
    <name>studio::JobRunner</name>
    <message>
        <source>reading</source>
        <translation>čtení</translation>
    </message>
    <message>
        <source>writing</source>
        <translation>zápis</translation>
    </message>
    <message>
        <source>verifying</source>
        <translation>ověřování</translation>
    </message>
    <message>
        <source>%1 bytes differ: %2</source>
        <translation>Liší se %1 bajtů: %2</translation>
    </message>
    <message>
        <source>No such chip: %1</source>
        <translation>Takový obvod neznám: %1</translation>
    </message>
    <message>
        <source>This operation is not available yet.</source>
        <translation>Tato operace zatím není k dispozici.</translation>
    </message>
    <message>
        <source>nothing was written</source>
        <translation>nic nebylo zapsáno</translation>
    </message>
    <message>
        <source>written: %1</source>
        <translation>zapsáno: %1</translation>
    </message>
    <message>
        <source>Stopped; the bus is idle, %1.</source>
        <translation>Zastaveno; sběrnice je v klidu, %1.</translation>
    </message>
    <message>
        <source>Stopped; the bus is idle.</source>
        <translation>Zastaveno; sběrnice je v klidu.</translation>
    </message>
    <message>
        <source>Failed: %1</source>
        <translation>Selhalo: %1</translation>
    </message>
    <message>
        <source>live</source>
        <translation>živý</translation>
    </message>
    <message>
        <source>lagging</source>
        <translation>zpožděný</translation>
    </message>
    <message>
        <source>address %1 (control byte %2) answers</source>
        <translation>adresa %1 (řídicí bajt %2) odpovídá</translation>
    </message>
    <message>
        <source>%1 addresses answer: one %2 can fill them, since its control byte carries the block number</source>
        <translation>Odpovídá %1 adres: může to být jediný %2, protože jeho řídicí bajt nese číslo bloku</translation>
    </message>
    <message>
        <source>%1 addresses answer: one %2 that ignores its address pins answers at all eight, or there are several chips</source>
        <translation>Odpovídá %1 adres: jediný %2, který nečte své adresové vývody, odpovídá na všech osmi, nebo je obvodů více</translation>
    </message>
    <message>
        <source>One chip answers, at address %1</source>
        <translation>Odpovídá jeden obvod, na adrese %1</translation>
    </message>
    <message>
        <source>%1 addresses answer: a chip at each</source>
        <translation>Odpovídá %1 adres: na každé jeden obvod</translation>
    </message>
    <message>
        <source>Read %1 of the %2 in %3 s</source>
        <translation>Přečteno %1 z %2 za %3 s</translation>
    </message>
    <message>
        <source>Written, but the verify failed: %1</source>
        <translation>Zapsáno, ale ověření selhalo: %1</translation>
    </message>
    <message>
        <source>The chip holds these bytes already: nothing written</source>
        <translation>Obvod už tato data obsahuje: nic nebylo zapsáno</translation>
    </message>
    <message>
        <source>Wrote %1 and verified them in %2 s</source>
        <translation>Zapsáno %1 a ověřeno za %2 s</translation>
    </message>
    <message>
        <source>Both reads agree: the contact holds</source>
        <translation>Obě čtení souhlasí: kontakt drží</translation>
    </message>
    <message>
        <source>The two reads differ (does the clip slip?): %1</source>
        <translation>Obě čtení se liší (neklouže klip?): %1</translation>
    </message>
    <message>
        <source>The chip holds the buffer</source>
        <translation>Obvod obsahuje totéž co buffer</translation>
    </message>
    <message>
        <source>The chip differs from the buffer: %1</source>
        <translation>Obvod se liší od bufferu: %1</translation>
    </message>
    <message>
        <source>The chip is blank</source>
        <translation>Obvod je prázdný</translation>
    </message>
    <message>
        <source>The chip is not blank: %1</source>
        <translation>Obvod není prázdný: %1</translation>
    </message>
    <message>
        <source>The chip holds the file %1</source>
        <translation>Obvod obsahuje totéž co soubor %1</translation>
    </message>
    <message>
        <source>The chip differs from the file %1: %2</source>
        <translation>Obvod se liší od souboru %1: %2</translation>
    </message>
    <message>
        <source>put in the next chip</source>
        <translation>vložte další obvod</translation>
    </message>
    <message>
        <source>take the chip out</source>
        <translation>vyjměte obvod</translation>
    </message>
    <message>
        <source>Production ended: %1 programmed, %2 failed</source>
        <translation>Výroba skončila: naprogramováno %1, chybných %2</translation>
    </message>
    <message>
        <source>the port stopped working: plug the cable back in and start again</source>
        <translation>port přestal fungovat: zapojte kabel znovu a začněte znovu</translation>
    </message>
    <message>
        <source>, serial number %1</source>
        <translation>, sériové číslo %1</translation>
    </message>
    <message>
        <source>chip %1: %2%3</source>
        <translation>obvod %1: %2%3</translation>
    </message>
    <message>
        <source>an adapter without inverters</source>
        <translation>adaptér bez invertorů</translation>
    </message>
    <message>
        <source>an inverting adapter</source>
        <translation>invertující adaptér</translation>
    </message>
    <message>
        <source>The cable is refused (%1): %2</source>
        <translation>Kabel nelze použít (%1): %2</translation>
    </message>
    <message>
        <source>Connected to %1 through %2: the cable is %3 (%4); %5</source>
        <translation>Připojeno k %1 přes %2: kabel je %3 (%4); %5</translation>
    </message>
    <message>
        <source>The request cannot run as given</source>
        <translation>Požadavek nelze takto provést</translation>
    </message>
    <message>
        <source>A file cannot be read or written</source>
        <translation>Soubor nelze přečíst ani zapsat</translation>
    </message>
    <message>
        <source>The port or its cable cannot be used</source>
        <translation>Port nebo jeho kabel nelze použít</translation>
    </message>
    <message>
        <source>A bus line is stuck or the port stopped working</source>
        <translation>Linka sběrnice je zaseknutá nebo port přestal fungovat</translation>
    </message>
    <message>
        <source>The chip does not answer</source>
        <translation>Čip neodpovídá</translation>
    </message>
    <message>
        <source>The chip does not hold what was meant</source>
        <translation>Čip neobsahuje, co měl</translation>
    </message>
    <message>
        <source>Stopped</source>
        <translation>Zastaveno</translation>
    </message>
    <message>
        <source>Connected to %1: %2</source>
        <translation>Připojeno k %1: %2</translation>
    </message>
    <message>
        <source>a line change takes %1 ms</source>
        <translation>změna linky trvá %1 ms</translation>
    </message>
    <message>
        <source>a change shows after up to %1 ms, a line change takes %2 ms</source>
        <translation>změna se projeví nejpozději za %1 ms, změna linky trvá %2 ms</translation>
    </message>
    <message>
        <source>%1 driver, %2</source>
        <translation>ovladač %1, %2</translation>
    </message>
    <message>
        <source>clock up to %1 Hz writing, %2 Hz reading</source>
        <translation>hodiny až %1 Hz při zápisu, %2 Hz při čtení</translation>
    </message>
    <message>
        <source>The cable is %1 (%2); %3</source>
        <translation>Kabel je %1 (%2); %3</translation>
    </message>
    <message>
        <source>%1 and %2 more</source>
        <translation>%1 a %2 dalších</translation>
    </message>
    <message>
        <source>%1 byte</source>
        <comment>one</comment>
        <translation>%1 bajt</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <comment>two to four</comment>
        <translation>%1 bajty</translation>
    </message>
    <message>
        <source>%1 bytes</source>
        <comment>none, five or more</comment>
        <translation>%1 bajtů</translation>
    </message>
    <message>
        <source>i2c-dev bus %1, at the clock its driver sets</source>
        <translation>sběrnice i2c-dev %1, s hodinami, které nastavuje její ovladač</translation>
    </message>
    <message>
        <source>i2c-dev bus %1 (%2), at the clock its driver sets</source>
        <translation>sběrnice i2c-dev %1 (%2), s hodinami, které nastavuje její ovladač</translation>
    </message>
    <message>
        <source>CH341A %1, %2 kHz</source>
        <translation>CH341A %1, %2 kHz</translation>
    </message>
    <message>
        <source>%1 Hz asked for: the board&apos;s slowest rate</source>
        <translation>požadováno %1 Hz: nejpomalejší rychlost desky</translation>
    </message>
    <message>
        <source>%1 Hz asked for: the board&apos;s rate below it</source>
        <translation>požadováno %1 Hz: nejbližší nižší rychlost desky</translation>
    </message>
</context>
<context>
    <name>studio::Ports</name>
    <message>
        <source>USB device %1</source>
        <translation>zařízení USB %1</translation>
    </message>
    <message>
        <source>serial port</source>
        <translation>sériový port</translation>
    </message>
    <message>
        <source>%1, the same port</source>
        <translation>%1, tentýž port</translation>
    </message>
    <message>
        <source>simulated 24LC256</source>
        <translation>simulovaný 24LC256</translation>
    </message>
    <message>
        <source>simulated %1</source>
        <translation>simulovaný %1</translation>
    </message>
    <message>
        <source>simulated 24LC256 behind a %1 cable</source>
        <translation>simulovaný 24LC256 za kabelem %1</translation>
    </message>
    <message>
        <source>I2C bus %1 (i2c-dev)</source>
        <translation>sběrnice I2C %1 (i2c-dev)</translation>
    </message>
    <message>
        <source>I2C bus %1: %2 (i2c-dev)</source>
        <translation>sběrnice I2C %1: %2 (i2c-dev)</translation>
    </message>
    <message>
        <source>CH341A USB programmer</source>
        <translation>programátor CH341A na USB</translation>
    </message>
</context>
<context>
    <name>studio::StudioWindow</name>
    <message>
        <source>Stop asked: the operation ends at the next page.</source>
        <translation>Zastavení vyžádáno: operace skončí na další stránce.</translation>
    </message>
    <message>
        <source>Programátor Studio</source>
        <translation>Programátor Studio</translation>
    </message>
    <message>
        <source>%1 – Programátor Studio</source>
        <translation>%1 – Programátor Studio</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Soubor</translation>
    </message>
    <message>
        <source>Open &amp;recent</source>
        <translation>&amp;Nedávné soubory</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>Úpr&amp;avy</translation>
    </message>
    <message>
        <source>&amp;Chip</source>
        <translation>Či&amp;p</translation>
    </message>
    <message>
        <source>&amp;Language</source>
        <translation>&amp;Jazyk</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>Nápo&amp;věda</translation>
    </message>
    <message>
        <source>Operations</source>
        <translation>Operace</translation>
    </message>
    <message>
        <source>&amp;Open…</source>
        <translation>&amp;Otevřít…</translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation>&amp;Uložit</translation>
    </message>
    <message>
        <source>Save &amp;as…</source>
        <translation>Uložit j&amp;ako…</translation>
    </message>
    <message>
        <source>Save the &amp;log…</source>
        <translation>Uložit &amp;záznam…</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Konec</translation>
    </message>
    <message>
        <source>&amp;Undo</source>
        <translation>&amp;Zpět</translation>
    </message>
    <message>
        <source>&amp;Redo</source>
        <translation>Zn&amp;ovu</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Kopírovat</translation>
    </message>
    <message>
        <source>Select &amp;all</source>
        <translation>Vybrat &amp;vše</translation>
    </message>
    <message>
        <source>&amp;Fill…</source>
        <translation>&amp;Vyplnit…</translation>
    </message>
    <message>
        <source>&amp;Go to address…</source>
        <translation>&amp;Přejít na adresu…</translation>
    </message>
    <message>
        <source>Type in the &amp;text column</source>
        <translation>Psát do &amp;textového sloupce</translation>
    </message>
    <message>
        <source>&amp;Next difference</source>
        <translation>&amp;Další rozdíl</translation>
    </message>
    <message>
        <source>&amp;Previous difference</source>
        <translation>&amp;Předchozí rozdíl</translation>
    </message>
    <message>
        <source>Fix the &amp;EDID checksum</source>
        <translation>Opravit kontrolní součet &amp;EDID</translation>
    </message>
    <message>
        <source>&amp;Read</source>
        <translation>&amp;Číst</translation>
    </message>
    <message>
        <source>&amp;Write</source>
        <translation>&amp;Zapsat</translation>
    </message>
    <message>
        <source>&amp;Verify</source>
        <translation>&amp;Ověřit</translation>
    </message>
    <message>
        <source>&amp;Erase</source>
        <translation>&amp;Smazat</translation>
    </message>
    <message>
        <source>&amp;Blank check</source>
        <translation>&amp;Test prázdnoty</translation>
    </message>
    <message>
        <source>&amp;Compare with a file…</source>
        <translation>Porovnat se so&amp;uborem…</translation>
    </message>
    <message>
        <source>Read &amp;twice and compare</source>
        <translation>Číst &amp;dvakrát a porovnat</translation>
    </message>
    <message>
        <source>&amp;Production…</source>
        <translation>Vý&amp;roba…</translation>
    </message>
    <message>
        <source>&amp;Stop</source>
        <translation>Za&amp;stavit</translation>
    </message>
    <message>
        <source>Go to the p&amp;ort</source>
        <translation>Přejít na p&amp;ort</translation>
    </message>
    <message>
        <source>Go to the c&amp;hip</source>
        <translation>Přejít na či&amp;p</translation>
    </message>
    <message>
        <source>Go to the e&amp;ditor</source>
        <translation>Přejít do &amp;editoru</translation>
    </message>
    <message>
        <source>&amp;System language</source>
        <translation>&amp;Jazyk systému</translation>
    </message>
    <message>
        <source>&amp;About Programátor Studio</source>
        <translation>&amp;O programu Programátor Studio</translation>
    </message>
    <message>
        <source>&amp;Port:</source>
        <translation>&amp;Port:</translation>
    </message>
    <message>
        <source>C&amp;hip:</source>
        <translation>Či&amp;p:</translation>
    </message>
    <message>
        <source>P&amp;ins A2 A1 A0:</source>
        <translation>&amp;Vývody A2 A1 A0:</translation>
    </message>
    <message>
        <source>&amp;Bus clock:</source>
        <translation>&amp;Hodiny sběrnice:</translation>
    </message>
    <message>
        <source>Re&amp;fresh</source>
        <translation>&amp;Obnovit</translation>
    </message>
    <message>
        <source>EDID</source>
        <translation>EDID</translation>
    </message>
    <message>
        <source>Fi&amp;x the checksum</source>
        <translation>Opra&amp;vit součet</translation>
    </message>
    <message>
        <source>&amp;Log</source>
        <translation>&amp;Záznam</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>The port of the programmer: a port of this computer, a simulated programmer (sim…) or any name typed in</source>
        <translation>Port programátoru: port tohoto počítače, simulovaný programátor (sim…) nebo jakýkoli napsaný název</translation>
    </message>
    <message>
        <source>Refresh the ports</source>
        <translation>Obnovit porty</translation>
    </message>
    <message>
        <source>Look for the ports again</source>
        <translation>Znovu vyhledat porty</translation>
    </message>
    <message>
        <source>Chip</source>
        <translation>Čip</translation>
    </message>
    <message>
        <source>The chip in the socket or the clip</source>
        <translation>Čip v patici nebo ve svorce</translation>
    </message>
    <message>
        <source>What the chip is</source>
        <translation>Vlastnosti čipu</translation>
    </message>
    <message>
        <source>Address pins A2 A1 A0</source>
        <translation>Adresní vývody A2 A1 A0</translation>
    </message>
    <message>
        <source>The levels the chip&apos;s address pins are wired to; · marks a place the chip uses for its address instead of a pin</source>
        <translation>Úrovně, na které jsou zapojeny adresní vývody čipu; · značí místo, které čip místo vývodu používá pro adresu</translation>
    </message>
    <message>
        <source>Bus clock</source>
        <translation>Hodiny sběrnice</translation>
    </message>
    <message>
        <source>The I2C clock to try, up to 400 kHz</source>
        <translation>Kmitočet hodin I2C, nejvýše 400 kHz</translation>
    </message>
    <message>
        <source>Fix the EDID checksum</source>
        <translation>Opravit kontrolní součet EDID</translation>
    </message>
    <message>
        <source>EDID checksum</source>
        <translation>Kontrolní součet EDID</translation>
    </message>
    <message>
        <source>Buffer</source>
        <translation>Buffer</translation>
    </message>
    <message>
        <source>The bytes for the chip: address, hexadecimal and text. Typing overwrites; Ctrl+T types in the text column.</source>
        <translation>Bajty pro čip: adresa, šestnáctkově a jako text. Psaní přepisuje; Ctrl+T přepne na psaní do textového sloupce.</translation>
    </message>
    <message>
        <source>Log</source>
        <translation>Záznam</translation>
    </message>
    <message>
        <source>Progress</source>
        <translation>Průběh</translation>
    </message>
    <message>
        <source>Not available yet: this version cannot talk to a chip; the bus operations come with the next one.</source>
        <translation>Zatím není k dispozici: tato verze s čipem ještě nekomunikuje; operace na sběrnici přijdou v příští verzi.</translation>
    </message>
    <message>
        <source>Idle</source>
        <translation>Nečinný</translation>
    </message>
    <message>
        <source>%1   (control byte %2)</source>
        <translation>%1   (řídicí bajt %2)</translation>
    </message>
    <message>
        <source>Also sold as %1</source>
        <translation>Prodává se také jako %1</translation>
    </message>
    <message>
        <source>EDID at %1</source>
        <translation>EDID na %1</translation>
    </message>
    <message>
        <source>extension at %1</source>
        <translation>rozšíření na %1</translation>
    </message>
    <message>
        <source>%1: checksum %2 is right</source>
        <translation>%1: kontrolní součet %2 je správný</translation>
    </message>
    <message>
        <source>%1: checksum %2 is wrong, it should be %3</source>
        <translation>%1: kontrolní součet %2 je chybný, má být %3</translation>
    </message>
    <message>
        <source>EDID checksum at %1 set to %2</source>
        <translation>Kontrolní součet EDID na %1 nastaven na %2</translation>
    </message>
    <message>
        <source>Wrong EDID checksum</source>
        <translation>Chybný kontrolní součet EDID</translation>
    </message>
    <message>
        <source>The buffer holds an EDID whose checksum is wrong: a display would refuse it. Fix the checksum before writing?</source>
        <translation>Buffer obsahuje EDID s chybným kontrolním součtem: displej by ho odmítl. Opravit součet před zápisem?</translation>
    </message>
    <message>
        <source>Address %1: %2 (%3)</source>
        <translation>Adresa %1: %2 (%3)</translation>
    </message>
    <message>
        <source>No file</source>
        <translation>Žádný soubor</translation>
    </message>
    <message>
        <source>(edited)</source>
        <translation>(upraveno)</translation>
    </message>
    <message>
        <source>No chip is chosen.</source>
        <translation>Není zvolen žádný čip.</translation>
    </message>
    <message>
        <source>Cannot open the file: %1</source>
        <translation>Soubor nelze otevřít: %1</translation>
    </message>
    <message>
        <source>The rest of the buffer is FF, as an erased chip reads.</source>
        <translation>Zbytek bufferu je FF, jako u smazaného čipu.</translation>
    </message>
    <message>
        <source>Cannot save the file: %1</source>
        <translation>Soubor nelze uložit: %1</translation>
    </message>
    <message>
        <source>Saved %1 (%2)</source>
        <translation>Uloženo %1 (%2)</translation>
    </message>
    <message>
        <source>Cannot save the log to %1: %2</source>
        <translation>Záznam nelze uložit do %1: %2</translation>
    </message>
    <message>
        <source>The range %1 to %2 is not inside the buffer (%3).</source>
        <translation>Rozsah %1 až %2 neleží v bufferu (%3).</translation>
    </message>
    <message>
        <source>Filled %1 to %2 with %3</source>
        <translation>Vyplněno %1 až %2 hodnotou %3</translation>
    </message>
    <message>
        <source>Open a file into the buffer</source>
        <translation>Otevřít soubor do bufferu</translation>
    </message>
    <message>
        <source>Chip images (*.bin *.hex *.ihx *.ihex *.srec *.s19 *.s28 *.s37 *.mot);;Raw bytes (*.bin);;Intel HEX (*.hex *.ihx *.ihex);;S-records (*.srec *.s19 *.s28 *.s37 *.mot);;All files (*)</source>
        <translation>Obrazy čipů (*.bin *.hex *.ihx *.ihex *.srec *.s19 *.s28 *.s37 *.mot);;Surová data (*.bin);;Intel HEX (*.hex *.ihx *.ihex);;S-záznamy (*.srec *.s19 *.s28 *.s37 *.mot);;Všechny soubory (*)</translation>
    </message>
    <message>
        <source>Raw bytes (*.bin)</source>
        <translation>Surová data (*.bin)</translation>
    </message>
    <message>
        <source>Intel HEX (*.hex)</source>
        <translation>Intel HEX (*.hex)</translation>
    </message>
    <message>
        <source>S-records (*.srec)</source>
        <translation>S-záznamy (*.srec)</translation>
    </message>
    <message>
        <source>Save the buffer</source>
        <translation>Uložit buffer</translation>
    </message>
    <message>
        <source>Save the log</source>
        <translation>Uložit záznam</translation>
    </message>
    <message>
        <source>Text files (*.txt *.log);;All files (*)</source>
        <translation>Textové soubory (*.txt *.log);;Všechny soubory (*)</translation>
    </message>
    <message>
        <source>Fill</source>
        <translation>Vyplnit</translation>
    </message>
    <message>
        <source>Range (first–last address):</source>
        <translation>Rozsah (první–poslední adresa):</translation>
    </message>
    <message>
        <source>“%1” is not a range of addresses such as 0x0000-0x00FF.</source>
        <translation>„%1“ není rozsah adres, jako je 0x0000-0x00FF.</translation>
    </message>
    <message>
        <source>Byte (hexadecimal):</source>
        <translation>Bajt (šestnáctkově):</translation>
    </message>
    <message>
        <source>“%1” is not a byte in hexadecimal, 00 to FF.</source>
        <translation>„%1“ není bajt v šestnáctkové soustavě, 00 až FF.</translation>
    </message>
    <message>
        <source>Go to address</source>
        <translation>Přejít na adresu</translation>
    </message>
    <message>
        <source>Address (0x1A0, 1A0h or decimal):</source>
        <translation>Adresa (0x1A0, 1A0h nebo desítkově):</translation>
    </message>
    <message>
        <source>“%1” is not an address of the buffer (0x0000 to %2).</source>
        <translation>„%1“ není adresa bufferu (0x0000 až %2).</translation>
    </message>
    <message>
        <source>No difference after this address</source>
        <translation>Za touto adresou už není žádný rozdíl</translation>
    </message>
    <message>
        <source>No difference before this address</source>
        <translation>Před touto adresou není žádný rozdíl</translation>
    </message>
    <message>
        <source>About Programátor Studio</source>
        <translation>O programu Programátor Studio</translation>
    </message>
    <message>
        <source>&lt;p&gt;&lt;b&gt;Programátor Studio&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;Reads, writes and edits 24xx serial I2C EEPROMs through an adapter on a serial port.&lt;/p&gt;&lt;p&gt;Free software under the GNU GPL, version 3 or later.&lt;/p&gt;</source>
        <translation>&lt;p&gt;&lt;b&gt;Programátor Studio&lt;/b&gt; %1&lt;/p&gt;&lt;p&gt;Čte, zapisuje a upravuje sériové paměti EEPROM 24xx (I2C) přes adaptér na sériovém portu.&lt;/p&gt;&lt;p&gt;Svobodný software pod licencí GNU GPL verze 3 nebo pozdější.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>Compare the chip with a file</source>
        <translation>Porovnat čip se souborem</translation>
    </message>
    <message>
        <source>The buffer has changes that are in no file and no chip. Close all the same?</source>
        <translation>Buffer obsahuje změny, které nejsou v žádném souboru ani čipu. Přesto zavřít?</translation>
    </message>
    <message>
        <source>%1, page %2 B, address bytes: %3, write cycle %4 ms</source>
        <translation>%1, stránka %2 B, adresní bajty: %3, cyklus zápisu %4 ms</translation>
    </message>
    <message>
        <source>address bits in the control byte: %1</source>
        <translation>adresní bity v řídicím bajtu: %1</translation>
    </message>
    <message>
        <source>Selected %1–%2, %3 B</source>
        <translation>Vybráno %1–%2, %3 B</translation>
    </message>
    <message>
        <source>Opened %1 (%2): %3 B for the %4</source>
        <translation>Otevřeno %1 (%2): %3 B pro %4</translation>
    </message>
    <message>
        <source>S-records</source>
        <translation>S-záznamy</translation>
    </message>
    <message>
        <source>raw bytes</source>
        <translation>surová data</translation>
    </message>
    <message>
        <source>Needs %1 wired high</source>
        <translation>Vyžaduje %1 zapojený na log. 1</translation>
    </message>
    <message>
        <source>Write &amp;only what changed</source>
        <translation>Zapsat &amp;jen změny</translation>
    </message>
    <message>
        <source>Co&amp;nnect</source>
        <translation>&amp;Připojit</translation>
    </message>
    <message>
        <source>&amp;Detect</source>
        <translation>&amp;Hledat obvody</translation>
    </message>
    <message>
        <source>%1: %2 of %3 B</source>
        <translation>%1: %2 z %3 B</translation>
    </message>
    <message>
        <source>, %1 B/s, %2 s left</source>
        <translation>, %1 B/s, zbývá %2 s</translation>
    </message>
    <message>
        <source>Put in the next chip</source>
        <translation>Vložte další obvod</translation>
    </message>
    <message>
        <source>Programmed: %1, failed: %2</source>
        <translation>Naprogramováno: %1, chybných: %2</translation>
    </message>
    <message>
        <source>Production</source>
        <translation>Výroba</translation>
    </message>
    <message>
        <source>address:length:format, e.g. 0x10:4:be; empty for none</source>
        <translation>adresa:délka:formát, např. 0x10:4:be; prázdné = bez čísla</translation>
    </message>
    <message>
        <source>the file that holds the next number</source>
        <translation>soubor s dalším číslem</translation>
    </message>
    <message>
        <source>a CSV line for each chip; empty for none</source>
        <translation>řádek CSV za každý obvod; prázdné = bez záznamu</translation>
    </message>
    <message>
        <source>&amp;Serial number:</source>
        <translation>&amp;Sériové číslo:</translation>
    </message>
    <message>
        <source>&amp;Counter file:</source>
        <translation>Soubor &amp;počítadla:</translation>
    </message>
    <message>
        <source>&amp;Log file:</source>
        <translation>Soubor &amp;záznamu:</translation>
    </message>
    <message>
        <source>Erase</source>
        <translation>Smazat</translation>
    </message>
    <message>
        <source>Fill the chip with the byte (hexadecimal):</source>
        <translation>Vyplnit obvod bajtem (šestnáctkově):</translation>
    </message>
    <message>
        <source>&amp;Adapter:</source>
        <translation>&amp;Adaptér:</translation>
    </message>
    <message>
        <source>Inverting adapter</source>
        <translation>Invertující adaptér</translation>
    </message>
    <message>
        <source>Adapter without inverters</source>
        <translation>Adaptér bez invertorů</translation>
    </message>
    <message>
        <source>Adapter wiring</source>
        <translation>Zapojení adaptéru</translation>
    </message>
    <message>
        <source>How the serial cable drives the bus: through inverters (the usual adapter, asserted DTR pulls SDA low) or without them (asserted DTR drives SDA high)</source>
        <translation>Jak sériový kabel ovládá sběrnici: přes invertory (obvyklý adaptér, aktivní DTR stahuje SDA do nuly) nebo bez nich (aktivní DTR nastavuje SDA do jedničky)</translation>
    </message>
    <message>
        <source>No port is chosen: choose one in the Port box or type its name.</source>
        <translation>Není zvolen žádný port: vyberte ho v poli Port nebo napište jeho název.</translation>
    </message>
</context>
</TS>
