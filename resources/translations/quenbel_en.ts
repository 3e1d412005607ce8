<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja">
<context>
    <name>CompressionDialog</name>
    <message>
        <source>ビデオの圧縮</source>
        <translation>Video Compression</translation>
    </message>
    <message>
        <source>%1 (この環境では使えません)</source>
        <translation>%1 (not available here)</translation>
    </message>
    <message>
        <source>既定</source>
        <translation>Default</translation>
    </message>
    <message>
        <source>キーフレーム(&amp;K)</source>
        <translation>&amp;Key frame every</translation>
    </message>
    <message>
        <source> フレームごと</source>
        <translation> frames</translation>
    </message>
    <message>
        <source>データレート(&amp;D)</source>
        <translation>&amp;Data rate</translation>
    </message>
    <message>
        <source> KB/秒</source>
        <translation> KB/s</translation>
    </message>
    <message>
        <source>%1 × %2、%3 バイト</source>
        <translation>%1 × %2, %3 bytes</translation>
    </message>
    <message>
        <source>圧縮プログラム(&amp;C):</source>
        <translation>&amp;Compressor:</translation>
    </message>
    <message>
        <source>圧縮の品質(&amp;Q):</source>
        <translation>Compression &amp;quality:</translation>
    </message>
    <message>
        <source>画像:</source>
        <translation>Picture:</translation>
    </message>
</context>
<context>
    <name>quenbelAboutDlg</name>
    <message>
        <source>quenbel タイムチャート AVI コンバータ</source>
        <translation>quenbel timechart to AVI converter</translation>
    </message>
    <message>
        <source>quenbel プログラムについて</source>
        <translation>About quenbel</translation>
    </message>
</context>
<context>
    <name>quenbelApp</name>
    <message>
        <source>タイムチャート(*.TCH)|*.TCH|画像ファイル(*.BMP)|*.BMP|</source>
        <translation>Timecharts (*.TCH)|*.TCH|Bitmap files (*.BMP)|*.BMP|</translation>
    </message>
    <message>
        <source>ムービーファイル(*.AVI)|*.AVI|Matroska ムービー(*.MKV)|*.MKV|MP4 ムービー(*.MP4)|*.MP4|QuickTime ムービー(*.MOV)|*.MOV|</source>
        <translation>Movie files (*.AVI)|*.AVI|Matroska movies (*.MKV)|*.MKV|MP4 movies (*.MP4)|*.MP4|QuickTime movies (*.MOV)|*.MOV|</translation>
    </message>
    <message>
        <source>%1の読み込みに失敗しました。</source>
        <translation>%1 could not be read.</translation>
    </message>
    <message>
        <source>メモリが足りないため、%1 を表示できません。</source>
        <translation>There is not enough memory to show %1.</translation>
    </message>
    <message>
        <source>コンバートに成功しました。</source>
        <translation>The conversion succeeded.</translation>
    </message>
    <message>
        <source>%1には画像がありません。ムービーは作られませんでした。</source>
        <translation>%1 names no pictures. No movie was made.</translation>
    </message>
    <message>
        <source>コンバートに失敗しました。(%1)</source>
        <translation>The conversion failed (%1).</translation>
    </message>
    <message>
        <source>  待機中</source>
        <translation>  waiting</translation>
    </message>
    <message>
        <source>quenbel - 待機中</source>
        <translation>quenbel - waiting</translation>
    </message>
    <message>
        <source>設定ファイルに書き込めません。
%1</source>
        <translation>Cannot write the settings file.
%1</translation>
    </message>
    <message>
        <source>画像形式指定(その他)</source>
        <translation>Picture Format (Other)</translation>
    </message>
    <message>
        <source>読み込む画像の拡張子を指定してください</source>
        <translation>Enter the extension of the pictures to read</translation>
    </message>
    <message>
        <source>拡張子は %1 バイトまでです。</source>
        <translation>An extension is at most %1 bytes long.</translation>
    </message>
    <message>
        <source>拡張子に制御文字は使えません。</source>
        <translation>An extension cannot hold control characters.</translation>
    </message>
</context>
<context>
    <name>quenbel_menu</name>
    <message>
        <source>開く(&amp;O)...</source>
        <translation>&amp;Open...</translation>
    </message>
    <message>
        <source>名前を付けて保存(&amp;A)...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <source>オプション(&amp;O)...</source>
        <translation>&amp;Options...</translation>
    </message>
    <message>
        <source>終了(&amp;X)	Alt+F4</source>
        <translation>E&amp;xit	Alt+F4</translation>
    </message>
    <message>
        <source>Windows &amp;Bitmap(*.BMP)</source>
        <translation>Windows &amp;Bitmap (*.BMP)</translation>
    </message>
    <message>
        <source>&amp;Portable Pixmap(*.PPM)</source>
        <translation>&amp;Portable Pixmap (*.PPM)</translation>
    </message>
    <message>
        <source>&amp;Korv Picture Format(*.PIC)</source>
        <translation>&amp;Korv Picture Format (*.PIC)</translation>
    </message>
    <message>
        <source>その他(&amp;X)...</source>
        <translation>&amp;Other...</translation>
    </message>
    <message>
        <source>quenbel について(&amp;A)...</source>
        <translation>&amp;About quenbel...</translation>
    </message>
    <message>
        <source>ﾌｧｲﾙ(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>画像形式(&amp;P)</source>
        <translation>&amp;Picture Format</translation>
    </message>
    <message>
        <source>ﾍﾙﾌﾟ(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
</context>
</TS>
