<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>kestrune::CExplorer1</name>
    <message>
        <source>无法连接检查服务</source>
        <translation>Cannot reach the check service</translation>
    </message>
    <message>
        <source>请确认 kestrune-checkd 正在运行。连接恢复后这里会自动显示服务状态。</source>
        <translation>Make sure kestrune-checkd is running. The service&apos;s status shows here as soon as it answers.</translation>
    </message>
</context>
<context>
    <name>kestrune::CKestruneDlg</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>域名：</source>
        <translation>Name:</translation>
    </message>
    <message>
        <source>名称前缀</source>
        <translation>Prefix</translation>
    </message>
    <message>
        <source>搜索方式</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>名称后缀</source>
        <translation>Suffix</translation>
    </message>
    <message>
        <source>域名类型</source>
        <translation>Types</translation>
    </message>
    <message>
        <source>包含字符类型</source>
        <translation>Characters</translation>
    </message>
    <message>
        <source>位数</source>
        <translation>Len.</translation>
    </message>
    <message>
        <source>重复</source>
        <translation>Rep.</translation>
    </message>
    <message>
        <source>开始搜索</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>停止搜索</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>总共:</source>
        <translation>All:</translation>
    </message>
    <message>
        <source>已经执行:</source>
        <translation>Done:</translation>
    </message>
    <message>
        <source>线程数:</source>
        <translation>Jobs:</translation>
    </message>
    <message>
        <source>字符列表</source>
        <translation>Chars</translation>
    </message>
    <message>
        <source>编辑查询单词列表</source>
        <translation>Edit the word list</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>保存未注册域名列表</source>
        <translation>Save free names</translation>
    </message>
    <message>
        <source>保存已注册域名列表</source>
        <translation>Save registered names</translation>
    </message>
    <message>
        <source>未被注册域名列表：</source>
        <translation>Free names:</translation>
    </message>
    <message>
        <source>已被注册域名列表：</source>
        <translation>Registered names:</translation>
    </message>
    <message>
        <source>继续上次执行,上次的执行数:</source>
        <translation>Resume after check no.:</translation>
    </message>
    <message>
        <source>编辑拼音列表</source>
        <translation>Edit syllables</translation>
    </message>
    <message>
        <source>还没有被注册的域名列表</source>
        <translation>Free names</translation>
    </message>
    <message>
        <source>已经被注册的域名列表</source>
        <translation>Registered names</translation>
    </message>
    <message>
        <source>顺序方式生成</source>
        <translation>Sequential</translation>
    </message>
    <message>
        <source>单词列表方式</source>
        <translation>Word list</translation>
    </message>
    <message>
        <source>单个域名查询</source>
        <translation>Single name</translation>
    </message>
    <message>
        <source>拼音遍历查询</source>
        <translation>Pinyin</translation>
    </message>
    <message>
        <source>纯英文字符</source>
        <translation>Letters</translation>
    </message>
    <message>
        <source>纯数字字符</source>
        <translation>Digits</translation>
    </message>
    <message>
        <source>英文数字混合</source>
        <translation>Letters+digits</translation>
    </message>
    <message>
        <source>自定义字符</source>
        <translation>Custom</translation>
    </message>
    <message>
        <source>所有单拼</source>
        <translation>1 syllable</translation>
    </message>
    <message>
        <source>所有双拼</source>
        <translation>2 syllables</translation>
    </message>
    <message>
        <source>所有三拼</source>
        <translation>3 syllables</translation>
    </message>
    <message>
        <source>所有四拼</source>
        <translation>4 syllables</translation>
    </message>
    <message>
        <source>所有五拼</source>
        <translation>5 syllables</translation>
    </message>
    <message>
        <source>这些域名没有检查成功,列在已被注册域名列表中并以红色标出</source>
        <translation>These names could not be checked; they are in the list of registered names, marked in red</translation>
    </message>
    <message>
        <source>检查失败: %1</source>
        <translation>Checks failed: %1</translation>
    </message>
    <message>
        <source>设置无效,请改正后重新打开窗口:
%1

设置文件: %2</source>
        <translation>A setting is invalid; correct it and open the window again:
%1

Settings file: %2</translation>
    </message>
    <message>
        <source>检查服务 %1 又有回应了</source>
        <translation>The check service at %1 answers again</translation>
    </message>
    <message>
        <source>连接被拒绝 — kestrune-checkd 在运行吗？</source>
        <translation>connection refused — is kestrune-checkd running?</translation>
    </message>
    <message>
        <source>网络不可达</source>
        <translation>the network is unreachable</translation>
    </message>
    <message>
        <source>主机不可达</source>
        <translation>the host is unreachable</translation>
    </message>
    <message>
        <source>在连接时限内没有连上</source>
        <translation>no connection within the connect time-out</translation>
    </message>
    <message>
        <source>主机名无法解析</source>
        <translation>the host name does not resolve</translation>
    </message>
    <message>
        <source>无法连接</source>
        <translation>cannot connect</translation>
    </message>
    <message>
        <source>正在等待检查服务 %1: %2</source>
        <translation>Waiting for the check service at %1: %2</translation>
    </message>
</context>
<context>
    <name>kestrune::CPage2</name>
    <message>
        <source>单词列表</source>
        <translation>Word list</translation>
    </message>
    <message>
        <source>输入要查找的域名，每行一个，不含域名后缀：</source>
        <translation>Names to look up, one per line, without the domain type:</translation>
    </message>
</context>
<context>
    <name>kestrune::CPage3</name>
    <message>
        <source>拼音列表</source>
        <translation>Pinyin list</translation>
    </message>
    <message>
        <source>下面是所有拼音,也可替换成单词,你懂的:</source>
        <translation>All the pinyin syllables; words work as well, you know:</translation>
    </message>
</context>
<context>
    <name>kestrune::Cpage1</name>
    <message>
        <source>自定义字符</source>
        <translation>Custom characters</translation>
    </message>
    <message>
        <source>插入数字列表</source>
        <translation>Insert digits</translation>
    </message>
    <message>
        <source>插入字母列表</source>
        <translation>Insert letters</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>测试生成域名</source>
        <translation>Preview names</translation>
    </message>
</context>
<context>
    <name>kestrune::ListEditor</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>kestrune::ResultTableModel</name>
    <message>
        <source>检查失败: 无法识别的回答 (0)</source>
        <translation>Check failed: the answer was not understood (0)</translation>
    </message>
    <message>
        <source>检查失败: 无法连接 (-3)</source>
        <translation>Check failed: cannot connect (-3)</translation>
    </message>
    <message>
        <source>检查失败: 发送失败 (-4)</source>
        <translation>Check failed: sending failed (-4)</translation>
    </message>
    <message>
        <source>检查失败: 接收失败 (-6)</source>
        <translation>Check failed: receiving failed (-6)</translation>
    </message>
    <message>
        <source>检查失败: 回答没有长度 (-7)</source>
        <translation>Check failed: the answer has no length (-7)</translation>
    </message>
    <message>
        <source>检查失败: 无法解析主机 (-8)</source>
        <translation>Check failed: the host name does not resolve (-8)</translation>
    </message>
    <message>
        <source>检查失败: 域名太长 (-9)</source>
        <translation>Check failed: the name is too long (-9)</translation>
    </message>
    <message>
        <source>检查失败 (%1)</source>
        <translation>Check failed (%1)</translation>
    </message>
    <message>
        <source>域名名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>域名后缀</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>长度</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>检查失败: 检查服务一直繁忙,等待已结束 (-10)</source>
        <translation>Check failed: the check service stayed busy and the wait is over (-10)</translation>
    </message>
    <message>
        <source>检查失败: 检查服务认为这不是有效的域名 (-11)</source>
        <translation>Check failed: the check service says this is not a valid domain name (-11)</translation>
    </message>
    <message>
        <source>检查失败: 没有任何来源能确定这个域名 (-12)</source>
        <translation>Check failed: no source can settle this name (-12)</translation>
    </message>
    <message>
        <source>检查失败: 程序内部错误 (-13)</source>
        <translation>Check failed: an internal error of the program (-13)</translation>
    </message>
    <message>
        <source>检查失败: 停止时仍在等待空闲的文件描述符,没有查询 (-14)</source>
        <translation>Check failed: still waiting for a free file descriptor at Stop, not asked (-14)</translation>
    </message>
</context>
<context>
    <name>kestrune::SaveResultList</name>
    <message>
        <source>文本文件 (*.txt)</source>
        <translation>Text files (*.txt)</translation>
    </message>
</context>
</TS>
